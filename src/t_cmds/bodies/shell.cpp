// Handing paths and links to the desktop: show a file or folder in the file manager, open a web
// or mail link, the name under which the desktop lists a program, open files with a program,
// and set a picture as the desktop wallpaper.
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/launch.hpp"
#include "platform/shell.hpp"
#include "platform/wallpaper.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::cmds {

namespace {

// Only links whose handlers show content are opened: a file path, a "file:" URI or another
// scheme would make the desktop run whatever program handles it.
bool is_openable_link(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return utils::ascii_iequals(scheme, "http") || utils::ascii_iequals(scheme, "https") ||
         utils::ascii_iequals(scheme, "mailto");
}

// The program's name from its path: the last component of the trimmed path.
std::string name_from_path(std::string_view app_path) {
  std::string_view p = utils::trim(app_path);
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  std::size_t slash = p.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return std::string(last.empty() ? utils::trim(app_path) : last);
}

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The companion a RAW file's picture is shown through, when it is given and still there; else
// the file itself.
std::string wallpaper_source(const std::string& file, const std::optional<std::string>& companion) {
  if (companion && !utils::trim(*companion).empty() && is_existing_file(*companion)) return *companion;
  return file;
}

// Every file is checked before anything starts: a placeholder would make the program hang on
// a download, or fail in its own words.
Status launch_app_with_files(std::vector<std::string> files, const std::string& app_path) {
  std::erase_if(files, [](const std::string& f) { return f.empty(); });
  if (app_path.empty() || files.empty()) return fail("Missing file path or app path");
  for (const auto& f : files) VYX_TRY_STATUS(utils::ensure_not_online_only(f));
  return platform::launch_app_with_files(app_path, files);
}

// Answers the call once: the thread's outcome, or "Wallpaper update was cancelled" when the
// thread ends without one (it threw).
class WallpaperAnswer {
 public:
  explicit WallpaperAnswer(Responder responder) : responder_(std::move(responder)) {}
  WallpaperAnswer(WallpaperAnswer&&) = default;
  ~WallpaperAnswer() {
    if (responder_.pending()) responder_.error("Wallpaper update was cancelled");
  }
  void answer(Status outcome) { responder_.answer(std::move(outcome)); }

 private:
  Responder responder_;
};

}  // namespace

VYX_COMMAND_BODIES(shell) {
  bodies.on("reveal_path", [](Call& call, std::string path) -> Status {
    if (utils::trim(path).empty()) return fail("Missing path");
    std::error_code ec;
    const auto shell = services_of(call).shell;
    if (std::filesystem::is_directory(path, ec)) return shell->show_folder(path);
    return shell->show_item(path);
  });
  bodies.on("open_external_url", [](Call& call, std::string url) -> Status {
    if (url.find('\0') != std::string::npos) return fail("IO error");
    if (!is_openable_link(url)) return fail("Only http, https and mailto links can be opened");
    if (!services_of(call).shell->open_uri(url)) return fail("IO error");
    return ok();
  });
  bodies.on("get_external_app_display_name", [](Call& call, std::string app_path) -> Result<std::string> {
    if (utils::trim(app_path).empty()) return fail("Missing app path");
    std::string name;
    if (auto listed = services_of(call).shell->app_display_name(app_path)) {
      std::string_view trimmed = utils::trim(*listed);
      if (!trimmed.empty() && trimmed != "(null)") name = std::string(trimmed);
    }
    if (name.empty()) name = name_from_path(app_path);
    return utils::app_display_name_from_path(name);
  });
  bodies.on("open_file_with_app", [](Call&, std::string file_path, std::string app_path) -> Status {
    return launch_app_with_files({std::move(file_path)}, app_path);
  });
  bodies.on("open_files_with_app", [](Call&, std::vector<std::string> file_paths, std::string app_path) -> Status {
    return launch_app_with_files(std::move(file_paths), app_path);
  });
  // The desktop's settings are written on a short thread of its own, so that a slow settings
  // back end or setter program never holds a worker; the call is answered from there.
  bodies.on("set_desktop_wallpaper",
            [](Call& call, std::string file_path, std::optional<std::string> companion_path) -> Later {
              Responder responder = call.take_reply();
              std::string source = wallpaper_source(file_path, companion_path);
              if (!is_existing_file(source)) {
                responder.error("Wallpaper source file does not exist");
                return Later{};
              }
              if (auto local = utils::ensure_not_online_only(source); !local) {
                responder.error(local.error().text());
                return Later{};
              }
              auto wallpaper = services_of(call).wallpaper;
              if (!wallpaper) wallpaper = platform::session_wallpaper();
              std::thread([wallpaper, source, answer = WallpaperAnswer(std::move(responder))]() mutable {
                answer.answer(wallpaper->set(source));
              }).detach();
              return Later{};
            });
}

}  // namespace vyx::cmds
