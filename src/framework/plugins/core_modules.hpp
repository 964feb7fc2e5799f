// The framework's own modules that pages reach as plug-in commands: app (name, version,
// identifier), event (emit, emit_to; listening happens in the page), window and webview
// (windows by label), path (path text helpers).
#pragma once
#include <memory>

#include "framework/application.hpp"

namespace vyx::framework {

std::unique_ptr<Plugin> make_app_module();
std::unique_ptr<Plugin> make_event_module();
std::unique_ptr<Plugin> make_window_module();
std::unique_ptr<Plugin> make_webview_module();
std::unique_ptr<Plugin> make_path_module();

// A plug-in made of a table of command bodies.
class TablePlugin : public Plugin {
 public:
  using Body = std::function<void(Application&, Invocation&)>;
  TablePlugin(std::string name, std::vector<std::pair<std::string, Body>> bodies)
      : name_(std::move(name)), bodies_(std::move(bodies)) {}
  std::string_view name() const override { return name_; }
  bool invoke(Application& app, std::string_view command, Invocation& inv) override;

 private:
  std::string name_;
  std::vector<std::pair<std::string, Body>> bodies_;
};

// Answers a result or its error text.
void answer(Invocation& inv, const Result<nlohmann::json>& r);

// Adds the five modules above.
void add_core_modules(Application& app);

// Helpers for plug-in bodies: the JSON object of an invocation's payload (empty object for a
// byte payload), and one member of it.
const nlohmann::json& payload_object(const Invocation& inv);
const nlohmann::json* arg(const Invocation& inv, const char* key);
// A required string argument, or answers "invalid args `{}` for command `{}`: {}" and gives
// nullopt.
std::optional<std::string> string_arg(Invocation& inv, const char* key);

}  // namespace vyx::framework
