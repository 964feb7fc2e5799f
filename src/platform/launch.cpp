/*
 * Picks by the path's suffix between two ways to start a program: a desktop entry becomes a GIO
 * application object launched with a list of files, and any other path becomes an argument vector
 * that GLib spawns. Both report a failed start as text.
 */
#include "platform/launch.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace vyx::platform {
namespace {

bool is_desktop_entry(const std::string& path) { return path.ends_with(".desktop"); }

Status launch_desktop_entry(const std::string& entry, const std::vector<std::string>& files) {
  GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!app) return failf("Not a launchable application: {}", entry);
  GListPtr<g_object_unref> list;
  GList* head = nullptr;
  // Walking the files backwards while prepending keeps their order without searching for the
  // list's tail: for a, b the list grows as (b), then (a, b).
  for (auto it = files.rbegin(); it != files.rend(); ++it) head = g_list_prepend(head, g_file_new_for_path(it->c_str()));
  list.reset(head);
  GErrorPtr err;
  if (!g_app_info_launch(G_APP_INFO(app.get()), list.get(), nullptr, out(err))) return fail(error_text(err));
  return ok();
}

// GLib forks twice for a child it does not hand back, so the program is re-parented at once and
// outlives us without a zombie.
Status spawn_program(const std::string& program, const std::vector<std::string>& files) {
  std::vector<gchar*> argv;
  // The vector only borrows the strings, so program and files must stay unchanged until the spawn
  // call returns.
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& f : files) argv.push_back(const_cast<gchar*>(f.c_str()));
  argv.push_back(nullptr);
  GErrorPtr err;
  // With this flag a bare program name is looked up in PATH.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, out(err)))
    return fail(error_text(err));
  return ok();
}

}  // namespace

Status launch_app_with_files(const std::string& app_path, const std::vector<std::string>& files) {
  if (is_desktop_entry(app_path)) return launch_desktop_entry(app_path, files);
  return spawn_program(app_path, files);
}

}  // namespace vyx::platform
