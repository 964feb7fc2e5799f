// Where every call from a page arrives: origin check, grants, plug-ins, the program's handler.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "framework/application.hpp"
#include "framework/channel.hpp"
#include "framework/plugins/core_modules.hpp"
#include "testkit.hpp"

namespace vyx::framework {
namespace {

// What one call got back. A refusal has answered true and ok false; a reply that never came leaves
// answered false.
struct Answer {
  bool answered = false, ok = false;
  std::string text;
};

// Joins an Application to a fake host that records channel messages and emitted events, with the
// core modules and one command of the program's own. Tests send requests through call() and then
// look at the returned Answer, at handled and at the host's records.
class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() : app(build_app_context()), host(std::make_shared<testing::FakeHost>()) {
    app.attach(host);
    add_core_modules(app);
    app.set_invoke_handler([this](Invocation& inv) {
      // Returning false means the command is not this handler's; for a name nobody serves, the
      // caller then gets "Command ... not found".
      if (inv.command != "own_command") return false;
      handled.push_back(inv.webview_label);
      // Without onProgress the default is a JSON null, which gives no channel id, so nothing is
      // sent. value() needs a JSON object, which is why call() defaults its arguments to an empty
      // one.
      if (auto id = parse_channel_arg(inv.payload.json()->value("onProgress", nlohmann::json())))
        for (int i = 0; i < 3; ++i) inv.channel(*id, i);
      inv.reply.ok("done");
      return true;
    });
  }

  // Sends one request and returns a copy of the answer as soon as invoke() comes back, so it suits
  // only commands that reply during the call. The shared pointer keeps the Answer alive for a
  // reply that outlives this function.
  Answer call(std::string command, nlohmann::json args = nlohmann::json::object(),
              std::string label = "main", std::string origin = "vyx://localhost") {
    auto answer = std::make_shared<Answer>();
    InvokeRequest req;
    req.webview_label = std::move(label);
    req.origin = std::move(origin);
    // Copied, not moved, because Reply needs the same name below.
    req.command = command;
    req.payload.value = std::move(args);
    req.reply = Reply(command, [answer](bool ok, std::string text) {
      answer->answered = true;
      answer->ok = ok;
      answer->text = std::move(text);
    });
    app.invoke(std::move(req));
    return *answer;
  }

  // Declared before app, so the temporary home exists when build_app_context() runs and is removed
  // only after app is destroyed.
  testkit::TempHome home;
  Application app;
  std::shared_ptr<testing::FakeHost> host;
  std::vector<std::string> handled;
};

TEST_F(ApplicationTest, RoutesOwnCommandsPluginsAndUnknownNames) {
  struct Case {
    std::string command, label, origin;
    bool ok;
    std::string text;
  } cases[] = {
      {"own_command", "main", "vyx://localhost", true, "\"done\""},
      {"own_command", "settings", "vyx://localhost", true, "\"done\""},
      // Own commands are not subject to grants, but only the embedded front end may call them.
      {"own_command", "main", "null", false, "\"Command own_command not allowed by ACL\""},
      {"own_command", "main", "http://127.0.0.1:1234", false, "\"Command own_command not allowed by ACL\""},
      {"no_such_command", "main", "vyx://localhost", false, "\"Command no_such_command not found\""},
      {"plugin:app|name", "main", "vyx://localhost", true, "\"Vyx\""},
      {"plugin:app|version", "imageeditor", "vyx://localhost", true, "\"0.4.1\""},
      // Granted, but no module serves it in this test application.
      {"plugin:dialog|open", "main", "vyx://localhost", false, "\"Command plugin:dialog|open not found\""},
      {"plugin:window-state|save_window_state", "main", "vyx://localhost", false,
       "\"Command plugin:window-state|save_window_state not allowed by ACL\""},
      {"plugin:window|toggle_maximize", "main", "vyx://localhost", false,
       "\"Command plugin:window|toggle_maximize not allowed by ACL\""},
      {"plugin:app|name", "viewer2", "vyx://localhost", false, "\"Command plugin:app|name not allowed by ACL\""},
      {"plugin:app|name", "main", "http://evil.example", false, "\"Command plugin:app|name not allowed by ACL\""},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, nlohmann::json::object(), c.label, c.origin);
    EXPECT_TRUE(a.answered) << c.command;
    EXPECT_EQ(a.ok, c.ok) << c.command << " from " << c.label << " at " << c.origin;
    // Texts are compared as JSON, so the string done arrives with its quotes, as "\"done\"".
    EXPECT_EQ(a.text, c.text) << c.command;
  }
  // Four cases name own_command, but only the two from the embedded origin appear here: the "null"
  // and http origins were refused before the handler ran.
  EXPECT_EQ(handled, (std::vector<std::string>{"main", "settings"}));
}

TEST_F(ApplicationTest, ChannelMessagesGoToTheCallingWindowInOrder) {
  // The reference parses to channel id 7, and the handler sends 0, 1 and 2 on it before it
  // replies.
  Answer a = call("own_command", {{"onProgress", "__CHANNEL__:7"}});
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(host->channel.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host->channel[i].first, 7u);
    EXPECT_EQ(host->channel[i].second, i);
  }
}

TEST_F(ApplicationTest, EventModuleEmitsToAllOrOneWindow) {
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "a"}, {"payload", {{"x", 1}}}}).ok);
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "settings"}, {"event", "b"}, {"payload", 2}}).ok);
  // emit_to without a target must fail rather than fall back to all windows; the count of two
  // below shows that nothing was emitted for it.
  EXPECT_FALSE(call("plugin:event|emit_to", {{"event", "c"}}).ok);
  ASSERT_EQ(host->emitted.size(), 2u);
  EXPECT_EQ(host->emitted[0].event, "a");
  EXPECT_FALSE(host->emitted[0].target.has_value());
  EXPECT_EQ(host->emitted[1].target, std::optional<std::string>("settings"));
}

TEST(ChannelArg, ParsesOnlyWholeChannelReferences) {
  EXPECT_EQ(parse_channel_arg("__CHANNEL__:12"), 12u);
  // 4000000000 is above the signed 32-bit limit of 2147483647 but fits in an unsigned 32-bit
  // number, so a signed parse on the way would show up here.
  EXPECT_EQ(parse_channel_arg(channel_arg(4000000000u)), 4000000000u);
  // In order: no digits, trailing text, a sign, no prefix, a number instead of a string, and a
  // value too large for 32 bits.
  for (const nlohmann::json& bad : {nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:1x"),
                                    nlohmann::json("__CHANNEL__:-1"), nlohmann::json("12"), nlohmann::json(12),
                                    nlohmann::json("__CHANNEL__:99999999999")})
    EXPECT_FALSE(parse_channel_arg(bad).has_value()) << bad.dump();
}

TEST(WindowConfig, ReadsTheInterfaceOptions) {
  // Unknown keys are ignored, and the fractional height 640.4 becomes 640, which rounding and
  // truncation would both give.
  auto c = window_config_from_json({{"label", "settings"}, {"url", "/settings"}, {"width", 640},
                                    {"height", 640.4}, {"minWidth", 640}, {"visible", false},
                                    {"transparent", true}, {"unknown", 1}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->label, "settings");
  EXPECT_EQ(c->height, 640);
  EXPECT_EQ(c->min_width, 640);
  EXPECT_FALSE(c->visible);
  EXPECT_TRUE(c->transparent);
  // The refusals are a missing label, a label with a space in it, and a width of the wrong type.
  EXPECT_FALSE(window_config_from_json({{"url", "/x"}}));
  EXPECT_FALSE(window_config_from_json({{"label", "a b"}}));
  EXPECT_FALSE(window_config_from_json({{"label", "a"}, {"width", "wide"}}));
}

}  // namespace
}  // namespace vyx::framework
