// The desktop wallpaper. Linux desktops keep it in their own settings, so the setter is chosen
// by the session's desktop (XDG_CURRENT_DESKTOP, a colon-separated list, first known name wins):
//   GNOME, Unity, Budgie: GSettings org.gnome.desktop.background picture-uri and, where the
//     schema has it, picture-uri-dark, set to the file's URI;
//   Cinnamon: org.cinnamon.desktop.background picture-uri;  MATE: org.mate.background
//     picture-filename (a path);
//   XFCE: xfconf-query on every backdrop "last-image" property it lists;
//   KDE Plasma: plasma-apply-wallpaperimage with the path.
// Every monitor gets the picture: these desktops have no counterpart of a "primary display" of
// their own. The file is handed on unchanged. A schema that is not installed is looked up
// first (GLib would abort the process on it) and answers like an unknown desktop.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::platform {

inline constexpr std::string_view kWallpaperUnsupported = "Desktop wallpaper is not supported on this desktop";

class Wallpaper {
 public:
  virtual ~Wallpaper() = default;
  // Sets `file` (an existing picture) as the wallpaper. Errors: kWallpaperUnsupported (code
  // not_found), or "Failed to set the desktop wallpaper: {the desktop's text}".
  virtual Status set(const std::filesystem::path& file) = 0;
};

enum class DesktopKind { gnome, cinnamon, mate, xfce, kde, unknown };

// The first desktop of XDG_CURRENT_DESKTOP's list that has a setter ("ubuntu:GNOME" is GNOME,
// "X-Cinnamon" Cinnamon; names compared without regard to case).
DesktopKind desktop_kind(std::string_view current_desktop);

// Runs a program from its argument vector (no shell), waits for it and answers its standard
// output, or the failure: the system's text, or the program's own error output.
using CommandRunner = std::function<Result<std::string>(const std::vector<std::string>& argv)>;
Result<std::string> run_command(const std::vector<std::string>& argv);

struct DesktopWallpaperOptions {
  DesktopKind desktop = DesktopKind::unknown;
  CommandRunner run = run_command;
  // A compiled schema folder looked in before the system's (tests); none: the system's only.
  std::optional<std::filesystem::path> schema_dir;
  bool system_schemas = true;
};

class DesktopWallpaper final : public Wallpaper {
 public:
  explicit DesktopWallpaper(DesktopWallpaperOptions options);
  Status set(const std::filesystem::path& file) override;

 private:
  Status set_raw(const std::filesystem::path& file);
  Status set_key(const char* schema, const char* key, const std::string& value, const char* optional_key = nullptr);
  Status set_xfce(const std::string& path);

  DesktopWallpaperOptions options_;
};

// Test fake: keeps the files it was given.
class RecordingWallpaper final : public Wallpaper {
 public:
  Status set(const std::filesystem::path& file) override;
  std::vector<std::filesystem::path> files() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
};

// The setter of this session's desktop (from XDG_CURRENT_DESKTOP).
std::shared_ptr<Wallpaper> session_wallpaper();

}  // namespace vyx::platform
