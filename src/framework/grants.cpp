/*
 * Decides whether a page may run a plug-in command. A fixed table of modules and commands is
 * flattened once into "module|command" strings, and check_plugin_access splits the incoming key
 * and looks it up there, together with the window label and the origin. Nothing changes the grants
 * after they are built, so every check reads the same shared object.
 */
#include "framework/grants.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vyx::framework {

namespace {

// One row of the table below; the strings are literals, so the plain pointers stay valid for the
// whole run.
struct ModuleGrant {
  const char* module;
  std::vector<const char*> commands;
};

// The resolved capability, module by module: the default set of each listed module, then the
// explicit grants beyond it. Some commands appear twice (a default set and an explicit grant);
// that changes nothing for the caller.
std::vector<ModuleGrant> resolved_capability() {
  // A command missing from this table is refused in every window, so a newly used plug-in command
  // needs its name added under its module. Names are written without the "plugin:" prefix: "emit"
  // under "event" is what admits the page's "plugin:event|emit".
  return {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
                   "create_webview_window", "print", "set_webview_focus", "webview_close"}},
      {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                  "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                  "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "theme", "title",
                  // explicit grants
                  "is_maximized", "center", "close", "create", "destroy", "hide", "maximize",
                  "minimize", "request_user_attention", "set_always_on_top", "set_closable",
                  "set_content_protected", "set_cursor_grab", "set_cursor_icon",
                  "set_cursor_position", "set_cursor_visible", "set_decorations", "set_focus",
                  "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
                  "set_min_size", "set_minimizable", "set_position", "set_resizable", "set_size",
                  "set_skip_taskbar", "set_title", "show", "start_dragging", "unmaximize",
                  "unminimize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save", "open"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
              "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version",
              "arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform",
              "version"}},
      {"process", {"exit", "restart", "restart"}},
      {"shell", {"open", "open"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"analytics", {"track_event"}},
      // window-state: nothing; the plug-in works on its own.
  };
}

Grants make_default_grants() {
  Grants g;
  // Labels are compared whole, so a window opened under another label gets no plug-in command
  // until that label is added here.
  g.windows = {"main", "settings", "montage", "imageviewer", "imageeditor"};
  // Flattens the rows, so {"shell", {"open", "open"}} yields "shell|open" twice; the search stops
  // at the first.
  for (const auto& m : resolved_capability())
    for (const char* c : m.commands) g.commands.push_back(fmt::format("{}|{}", m.module, c));
  return g;
}

}  // namespace

bool Grants::covers_window(std::string_view label) const {
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}

// Builds the same "module|command" form as the stored entries and compares it exactly: case counts
// and there are no wildcards. The search is linear over the list.
bool Grants::grants(std::string_view module, std::string_view command) const {
  std::string key = fmt::format("{}|{}", module, command);
  return std::find(commands.begin(), commands.end(), key) != commands.end();
}

const Grants& default_grants() {
  // Built on the first call; C++ guarantees that this happens once even when several threads
  // arrive together. Callers may keep the reference for the rest of the run.
  static const Grants grants = make_default_grants();
  return grants;
}

std::string not_allowed_message(std::string_view command_key) {
  return fmt::format("Command {} not allowed by ACL", command_key);
}

// "plugin:fs|exists" gives "fs" and "exists". Both results are views into the key's own
// characters, so the key's storage must outlive them. On false they are left untouched.
bool split_plugin_command(std::string_view key, std::string_view& module, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return false;
  auto rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  // Needs a bar with text on both sides: "plugin:fs", "plugin:|exists" and "plugin:fs|" are all
  // refused. Only the first bar separates, so a later one stays part of the command.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  module = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

// Whether the call comes from the embedded front end is decided by the caller and arrives as
// `own_origin`; the function itself looks at the key and the label only.
Status check_plugin_access(const Grants& grants, std::string_view command_key,
                           std::string_view window_label, bool own_origin) {
  std::string_view module, command;
  // The order is needed: the split fills `module` and `command`, which the last test reads, and ||
  // stops at the first failure. All four refusals give the same text, for example "Command
  // plugin:fs|mkdir not allowed by ACL", so the message does not tell which condition failed. A
  // key without the "plugin:" form is refused too, so the program's own commands must not be sent
  // through this check.
  if (!own_origin || !split_plugin_command(command_key, module, command) ||
      !grants.covers_window(window_label) || !grants.grants(module, command))
    return fail(not_allowed_message(command_key));
  return ok();
}

}  // namespace vyx::framework
