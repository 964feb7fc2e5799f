/*
 * Turns show, open and name requests into GIO and D-Bus calls, with a recording double beside
 * them. A show request becomes a file URI and goes to the file manager as an asynchronous call,
 * whose reply callback opens the folder by default handler if the call failed. An ok from that
 * path means the request was sent, not that a window appeared. DesktopShell keeps no state between
 * calls, while the double guards its requests, names and error with one mutex.
 */
#include "platform/shell.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/glib_handles.hpp"

namespace vyx::platform {

namespace {

// GLib refuses to make a URI from a relative path. The normalising is textual, so links stay
// unresolved and the path need not exist: /a/./b/../c.png becomes /a/c.png.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal();
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GErrorPtr err;
  GCharPtr uri(g_filename_to_uri(absolute_path(path).c_str(), nullptr, out(err)));
  if (!uri) return fail(error_text(err));
  return std::string(uri.get());
}

Status launch_default(const std::string& uri) {
  GErrorPtr err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, out(err))) return fail(error_text(err));
  return ok();
}

// When no file manager answers on the bus, the folder opens with its default handler instead
// (without the selection, which only the file manager can show).
struct FallbackFolder {
  // Held by value because the reply arrives after the caller's strings may be gone.
  std::string folder_uri;
};

void on_file_manager_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership released when the call was sent, so the object is freed on both ways
  // out.
  std::unique_ptr<FallbackFolder> fallback(static_cast<FallbackFolder*>(data));
  GErrorPtr err;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(err)));
  if (reply) return;
  (void)launch_default(fallback->folder_uri);
}

// Asks the file manager to show `uri` (ShowFolders or ShowItems); without a session bus the
// folder opens with its default handler at once.
Status ask_file_manager(const char* method, const std::string& uri, const std::string& folder_uri) {
  GErrorPtr err;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(err)));
  if (!bus) return launch_default(folder_uri);
  // The ^as format reads a null-terminated array and copies its strings, so the array may live on
  // the stack.
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_file_manager_reply,
                         std::make_unique<FallbackFolder>(FallbackFolder{folder_uri}).release());
  return ok();
}

// Only the path's characters are lowered, as the suffix is lower case already. The length check
// keeps the start iterator inside the string.
bool ends_with_desktop(std::string_view path) {
  constexpr std::string_view ext = ".desktop";
  if (path.size() < ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), path.end() - ext.size(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<std::string> non_empty(const char* text) {
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

// Links are resolved so that an entry naming a link matches the file it points to.
std::optional<std::filesystem::path> canonical_program(const char* executable) {
  if (!executable || !*executable) return std::nullopt;
  GCharPtr found(g_find_program_in_path(executable));
  if (!found) return std::nullopt;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(found.get(), ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

Status DesktopShell::show_folder(const std::filesystem::path& dir) {
  VYX_TRY(std::string uri, file_uri(dir));
  return ask_file_manager("ShowFolders", uri, uri);
}

Status DesktopShell::show_item(const std::filesystem::path& item) {
  VYX_TRY(std::string uri, file_uri(item));
  // The item is made absolute first, since a bare name such as a.png has an empty parent; from
  // /work it gives /work/a.png and then /work.
  VYX_TRY(std::string folder, file_uri(absolute_path(item).parent_path()));
  return ask_file_manager("ShowItems", uri, folder);
}

Status DesktopShell::open_uri(const std::string& uri) { return launch_default(uri); }

std::optional<std::string> DesktopShell::app_display_name(const std::string& app_path) const {
  if (ends_with_desktop(app_path)) {
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(app_path.c_str()));
    if (!info) return std::nullopt;
    return non_empty(g_app_info_get_display_name(G_APP_INFO(info.get())));
  }
  std::error_code ec;
  std::filesystem::path wanted = std::filesystem::canonical(app_path, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> name;
  // GIO hands over the list together with a reference to each entry, so both have to be released.
  GListPtr<g_object_unref> all(g_app_info_get_all());
  for (GList* it = all.get(); it && !name; it = it->next) {
    GAppInfo* info = G_APP_INFO(it->data);
    auto program = canonical_program(g_app_info_get_executable(info));
    // A matching entry with an empty name does not end the search; a later entry for the same
    // program may supply one.
    if (program && *program == wanted) name = non_empty(g_app_info_get_display_name(info));
  }
  return name;
}

Status FakeShell::record(std::string action, std::string target) {
  std::lock_guard lock(mutex_);
  // A set error is answered before anything is stored, so failed requests are absent from the
  // list. It stays set until fail_with is given none.
  if (error_) return fail(*error_);
  requests_.push_back({std::move(action), std::move(target)});
  return ok();
}

Status FakeShell::show_folder(const std::filesystem::path& dir) { return record("show_folder", dir.string()); }
Status FakeShell::show_item(const std::filesystem::path& item) { return record("show_item", item.string()); }
Status FakeShell::open_uri(const std::string& uri) { return record("open_uri", uri); }

std::optional<std::string> FakeShell::app_display_name(const std::string& app_path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, name] : names_)
    if (path == app_path) return name;
  return std::nullopt;
}

void FakeShell::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeShell::set_app_name(const std::string& app_path, std::string name) {
  std::lock_guard lock(mutex_);
  names_.emplace_back(app_path, std::move(name));
}

std::vector<FakeShell::Request> FakeShell::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vyx::platform
