// Calls held while the gate is closed: answered in arrival order once it opens, by the handler
// they were given to, and a command nobody takes still answers "not found".
#include <gtest/gtest.h>

#include "framework/call_gate.hpp"

namespace vyx::framework {
namespace {

TEST(CallGate, HeldCallsRunInArrivalOrderWhenItOpens) {
  auto gate = std::make_shared<CallGate>();
  std::vector<std::string> ran, answers;
  auto invoke = gate->hold(InvokeHandler([&](Invocation& inv) {
    ran.push_back(inv.command);
    if (inv.command == "unknown") return false;
    inv.reply.ok_text("\"" + inv.command + "\"");
    return true;
  }));
  auto scheme = gate->hold(SchemeHandler([&](const SchemeRequest& r, SchemeResponder responder) {
    ran.push_back(r.path);
    responder.respond(SchemeResponse::text(200, r.path));
  }));
  auto call = [&](std::string name) {
    Invocation inv;
    inv.command = name;
    inv.reply = Reply(name, [&answers, name](bool ok, std::string text) { answers.push_back(name + (ok ? " ok " : " error ") + text); });
    return invoke(inv);
  };
  auto fetch = [&](std::string path) {
    SchemeRequest r;
    r.path = path;
    scheme(r, SchemeResponder([&answers, path](SchemeResponse resp) { answers.push_back(path + " " + std::to_string(resp.status)); }));
  };

  EXPECT_TRUE(call("before"));
  gate->close();
  EXPECT_TRUE(call("first"));
  fetch("/thumb/1");
  EXPECT_TRUE(call("unknown"));
  EXPECT_TRUE(call("last"));
  EXPECT_EQ(ran, std::vector<std::string>{"before"});
  EXPECT_EQ(answers, std::vector<std::string>{"before ok \"before\""});

  gate->open();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "first", "/thumb/1", "unknown", "last"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"before ok \"before\"", "first ok \"first\"", "/thumb/1 200",
                                               "unknown error \"Command unknown not found\"", "last ok \"last\""}));
  // Open: straight through, and a command nobody takes is left to the caller as before.
  EXPECT_FALSE(call("unknown"));
  fetch("/thumb/2");
  EXPECT_EQ(answers.back(), "/thumb/2 200");
}

}  // namespace
}  // namespace vyx::framework
