/*
 * Remembers the place, size and mode of each window between runs, as one JSON object keyed by
 * window label. The constructor loads the file once, on_window_created applies a label's entry,
 * and save asks the host for the current values and rewrites the whole file. Saving happens on a
 * close request and again at exit for the windows still open. With an empty path nothing is loaded
 * or written.
 */
#include "framework/plugins/plugins.hpp"

#include <fstream>
#include <sstream>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "platform/atomic_write.hpp"
#include "platform/folders.hpp"

namespace vyx::framework {

using nlohmann::json;

std::filesystem::path default_window_state_file() {
  auto dir = platform::app_data_dir();
  return dir ? *dir / ".window-state.json" : std::filesystem::path();
}

WindowStatePlugin::WindowStatePlugin(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  json parsed = vyx::json::parse_value_or_discarded(text.str());
  if (parsed.is_object()) state_ = std::move(parsed);  // a damaged file is ignored
}

void WindowStatePlugin::on_window_created(Application& app, std::string_view label) {
  auto it = state_.find(std::string(label));
  if (it == state_.end() || !it->is_object() || !app.host()) return;
  const json& s = *it;
  auto& host = *app.host();
  // Results are dropped on purpose: if the host refuses one operation, the others are still tried.
  auto call = [&](const char* op, json args) { (void)host.window_call(label, op, args); };
  if (s.value("width", 0) > 0 && s.value("height", 0) > 0)
    call("set_size", {{"width", s["width"]}, {"height", s["height"]}});
  if (s.contains("x") && s.contains("y") && s["x"].is_number() && s["y"].is_number())
    call("set_position", {{"x", s["x"]}, {"y", s["y"]}});
  if (s.contains("decorated") && s["decorated"].is_boolean())
    call("set_decorations", {{"decorations", s["decorated"]}});
  // Comes after size and position, so the normal geometry is set before the window is enlarged.
  if (s.value("maximized", false)) call("maximize", json::object());
  if (s.value("fullscreen", false)) call("set_fullscreen", {{"fullscreen", true}});
}

void WindowStatePlugin::save(Application& app, std::string_view label) {
  if (!app.host() || file_.empty()) return;
  auto& host = *app.host();
  auto q = [&](const char* op) { return host.window_call(label, op, json::object()); };
  auto size = q("outer_size");
  auto pos = q("outer_position");
  auto maximized = q("is_maximized");
  auto decorated = q("is_decorated");
  auto fullscreen = q("is_fullscreen");
  // Without size and position the earlier entry stays as it is and nothing is written.
  if (!size || !pos) return;
  json entry = state_.value(std::string(label), json::object());
  // A maximized or full-screen window keeps the size it had before, so that it comes back there.
  bool whole = (maximized && *maximized == true) || (fullscreen && *fullscreen == true);
  // A window saved at 800 by 600 and then maximized keeps 800 by 600 in its entry, with only the
  // flags updated. With no earlier entry there is nothing to keep, so the enlarged size is stored.
  if (!whole || !entry.contains("width")) {
    entry["width"] = (*size)["width"];
    entry["height"] = (*size)["height"];
    entry["x"] = (*pos)["x"];
    entry["y"] = (*pos)["y"];
  }
  entry["maximized"] = maximized ? *maximized : json(false);
  entry["decorated"] = decorated ? *decorated : json(true);
  entry["fullscreen"] = fullscreen ? *fullscreen : json(false);
  state_[std::string(label)] = entry;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (auto written = platform::atomic_write(file_, vyx::json::dump_value(state_, 2)); !written)
    diag::err("Failed to save window state: {}", written.error());
}

void WindowStatePlugin::on_window_event(Application& app, std::string_view label, const WindowEvent& e) {
  if (e.kind == WindowEventKind::CloseRequested) save(app, label);
}

void WindowStatePlugin::on_exit(Application& app) {
  if (!app.host()) return;
  // Covers windows that are still open at exit without having received a close request.
  for (const auto& label : app.host()->window_labels()) save(app, label);
}

std::unique_ptr<Plugin> make_window_state_plugin() {
  return std::make_unique<WindowStatePlugin>(default_window_state_file());
}

}  // namespace vyx::framework
