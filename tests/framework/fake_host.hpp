// A web host that records what the application asks of it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "framework/web_host.hpp"

namespace vyx::framework::testing {

// Stands in for a real window host in tests. Overrides either note what they were given or hand
// back canned state, so no window or loop runs. The fields are public: a test fills answers
// beforehand and reads the recorded lists afterwards.
class FakeHost : public WebHost {
 public:
  struct Emitted {
    std::string event;
    nlohmann::json payload;
    std::optional<std::string> target;
  };
  std::vector<Emitted> emitted;
  std::vector<std::pair<std::uint32_t, nlohmann::json>> channel;
  std::vector<std::string> windows{"main"};
  std::vector<std::string> calls;
  // Keyed by the operation name alone, so two windows asking the same thing get the same answer.
  std::map<std::string, nlohmann::json> answers;
  // Stays -1 until exit is called, which tells "never asked to exit" apart from exit(0).
  int exit_code = -1;

  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> target) override {
    emitted.push_back({std::string(event), payload, std::move(target)});
  }
  void channel_send(std::string_view, std::uint32_t id, const nlohmann::json& message) override {
    channel.emplace_back(id, message);
  }
  std::string own_origin() const override { return "vyx://localhost"; }
  Status create_window(const WindowConfig& c) override {
    windows.push_back(c.label);
    return ok();
  }
  std::vector<std::string> window_labels() const override { return windows; }
  Status close_window(std::string_view label) override {
    calls.push_back("close " + std::string(label));
    return ok();
  }
  // Recorded as operation, label and arguments joined by spaces. An operation without a prepared
  // answer succeeds with JSON null rather than failing.
  Result<nlohmann::json> window_call(std::string_view label, std::string_view op, const nlohmann::json& args) override {
    calls.push_back(std::string(op) + " " + std::string(label) + " " + args.dump());
    auto it = answers.find(std::string(op));
    return it == answers.end() ? nlohmann::json(nullptr) : it->second;
  }
  void exit(int code) override { exit_code = code; }
};

}  // namespace vyx::framework::testing
