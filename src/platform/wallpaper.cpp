/*
 * Picks a wallpaper setter from the session's desktop names and applies a picture through
 * GSettings or a desktop command. session_wallpaper fixes the desktop kind in the options; set
 * then calls set_raw, which makes the path absolute and branches to set_key, set_xfce or a single
 * command. An error with code not_found means unsupported and passes through set untouched, while
 * other failures get its prefix. The command runner and schema folder come from the options, so
 * both can be replaced without touching the branches.
 */
#include "platform/wallpaper.hpp"

#include <gio/gio.h>

#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "platform/glib_handles.hpp"
#include "platform/process.hpp"

namespace vyx::platform {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

using SchemaSourcePtr = Handle<GSettingsSchemaSource, g_settings_schema_source_unref>;
using SchemaPtr = Handle<GSettingsSchema, g_settings_schema_unref>;

// No setter for this desktop, or its schema is missing: told apart from a setter's failure by
// its code.
std::unexpected<Error> unsupported() { return fail(ErrorCode::not_found, std::string(kWallpaperUnsupported)); }

// How long a desktop's own setting program may take before the call counts as failed.
constexpr std::chrono::seconds kCommandBound{20};

}  // namespace

DesktopKind desktop_kind(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    // With "x:KDE" the first pass yields x and leaves KDE; the second finds no colon, takes KDE
    // whole and empties the rest, which ends the loop. Empty or unknown names just lead on to the
    // next.
    std::size_t colon = current_desktop.find(':');
    std::string_view name = current_desktop.substr(0, colon);
    current_desktop = colon == std::string_view::npos ? std::string_view{} : current_desktop.substr(colon + 1);
    if (iequals(name, "GNOME") || iequals(name, "Unity") || iequals(name, "Budgie") || iequals(name, "GNOME-Classic") ||
        iequals(name, "GNOME-Flashback"))
      return DesktopKind::gnome;
    if (iequals(name, "X-Cinnamon") || iequals(name, "Cinnamon")) return DesktopKind::cinnamon;
    if (iequals(name, "MATE")) return DesktopKind::mate;
    if (iequals(name, "XFCE")) return DesktopKind::xfce;
    if (iequals(name, "KDE")) return DesktopKind::kde;
  }
  return DesktopKind::unknown;
}

Result<std::string> run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program");
  // Both streams are captured: standard output is the result, error output the message on failure.
  ChildCommand command{argv.front(), {argv.begin() + 1, argv.end()}, Stdio::capture, Stdio::capture};
  auto child = ChildProcess::spawn(command);
  if (!child) return fail(child.error().message);
  auto done = child->wait_with_output(std::chrono::steady_clock::now() + kCommandBound);
  // Returning drops the child handle, which kills a program still running after the bound, along
  // with its group.
  if (!done) return fail(done.error().kind == WaitFailure::timed_out ? fmt::format("{} did not finish", argv.front())
                                                                      : done.error().message);
  if (done->exit_code != 0) {
    // Trailing white space goes first, so error output of just a newline counts as empty and the
    // exit code is reported instead, as in "prog exited with code 3".
    std::string err = done->err;
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    return fail(err.empty() ? fmt::format("{} exited with code {}", argv.front(), done->exit_code) : err);
  }
  return std::move(done->out);
}

DesktopWallpaper::DesktopWallpaper(DesktopWallpaperOptions options) : options_(std::move(options)) {}

Status DesktopWallpaper::set_key(const char* schema_id, const char* key, const std::string& value,
                                 const char* optional_key) {
  GSettingsSchemaSource* system = options_.system_schemas ? g_settings_schema_source_get_default() : nullptr;
  // The default source is borrowed from GLib, so the handle needs a reference of its own to
  // release.
  SchemaSourcePtr source(system ? g_settings_schema_source_ref(system) : nullptr);
  if (options_.schema_dir) {
    GErrorPtr err;
    // The system source becomes the parent, so ids missing from the folder are still found there;
    // with system_schemas off there is no parent.
    SchemaSourcePtr own(g_settings_schema_source_new_from_directory(options_.schema_dir->c_str(), source.get(), FALSE,
                                                                    out(err)));
    if (!own) return unsupported();
    source = std::move(own);
  }
  if (!source) return unsupported();
  SchemaPtr schema(g_settings_schema_source_lookup(source.get(), schema_id, TRUE));
  // GLib aborts on an unknown key as well as on an unknown schema, so both are checked before the
  // settings are used.
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return unsupported();
  GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  // A false result means that the key is not writable, for instance because it is locked down.
  if (!g_settings_set_string(settings.get(), key, value.c_str()))
    return fail(fmt::format("the desktop refused {} {}", schema_id, key));
  // The second key is best effort: a schema without it, or a refused write, leaves the call
  // successful.
  if (optional_key && g_settings_schema_has_key(schema.get(), optional_key))
    (void)g_settings_set_string(settings.get(), optional_key, value.c_str());
  // GSettings writes are asynchronous; the sync waits until they have been handed to the backend.
  g_settings_sync();
  return ok();
}

// XFCE keeps one "last-image" per monitor and workspace under /backdrop; each is set.
Status DesktopWallpaper::set_xfce(const std::string& path) {
  VYX_TRY(std::string listed, options_.run({"xfconf-query", "-c", "xfce4-desktop", "-l"}));
  std::vector<std::string> properties;
  std::size_t start = 0;
  while (start < listed.size()) {
    std::size_t end = listed.find('\n', start);
    std::string line = listed.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last line may lack a newline; the start then moves to the end of the text and the loop
    // stops.
    start = end == std::string::npos ? listed.size() : end + 1;
    if (line.starts_with("/backdrop/") && line.ends_with("/last-image")) properties.push_back(line);
  }
  if (properties.empty()) return unsupported();
  // Stops at the first failure; properties set before it keep the new picture.
  for (const auto& property : properties)
    if (auto done = options_.run({"xfconf-query", "-c", "xfce4-desktop", "-p", property, "-s", path}); !done)
      return fail(done.error());
  return ok();
}

Status DesktopWallpaper::set(const std::filesystem::path& file) {
  auto done = set_raw(file);
  if (!done && !done.error().is(ErrorCode::not_found))
    return fail(fmt::format("Failed to set the desktop wallpaper: {}", done.error().text()));
  return done;
}

Status DesktopWallpaper::set_raw(const std::filesystem::path& file) {
  std::string path = std::filesystem::absolute(file).lexically_normal().string();
  switch (options_.desktop) {
    case DesktopKind::gnome:
    case DesktopKind::cinnamon: {
      GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      if (!uri) return failf("not a local path: {}", path);
      if (options_.desktop == DesktopKind::cinnamon)
        return set_key("org.cinnamon.desktop.background", "picture-uri", uri.get());
      return set_key("org.gnome.desktop.background", "picture-uri", uri.get(), "picture-uri-dark");
    }
    case DesktopKind::mate: return set_key("org.mate.background", "picture-filename", path);
    case DesktopKind::xfce: return set_xfce(path);
    case DesktopKind::kde: {
      auto done = options_.run({"plasma-apply-wallpaperimage", path});
      if (!done) return fail(done.error());
      return ok();
    }
    case DesktopKind::unknown: break;
  }
  return unsupported();
}

Status RecordingWallpaper::set(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_.push_back(file);
  return ok();
}

std::vector<std::filesystem::path> RecordingWallpaper::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::shared_ptr<Wallpaper> session_wallpaper() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  DesktopWallpaperOptions options;
  // An unset variable reads as an empty list and gives the unknown kind, so a setter is still
  // returned and its set answers unsupported.
  options.desktop = desktop_kind(desktop ? desktop : "");
  return std::make_shared<DesktopWallpaper>(std::move(options));
}

}  // namespace vyx::platform
