// Handing paths and links to the desktop: show a file or folder in the file manager, open a web
// or mail link, and the name under which the desktop lists a program.
#include <filesystem>
#include <system_error>

#include "platform/shell.hpp"
#include "t_cmds/bodies.hpp"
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

}  // namespace

VYX_COMMAND_BODIES(shell) {
  bodies.on("reveal_path", [](Call&, std::string path) -> Status {
    if (utils::trim(path).empty()) return fail("Missing path");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return platform::shell()->show_folder(path);
    return platform::shell()->show_item(path);
  });
  bodies.on("open_external_url", [](Call&, std::string url) -> Status {
    if (url.find('\0') != std::string::npos) return fail("IO error");
    if (!is_openable_link(url)) return fail("Only http, https and mailto links can be opened");
    if (!platform::shell()->open_uri(url)) return fail("IO error");
    return ok();
  });
  bodies.on("get_external_app_display_name", [](Call&, std::string app_path) -> Result<std::string> {
    if (utils::trim(app_path).empty()) return fail("Missing app path");
    std::string name;
    if (auto listed = platform::shell()->app_display_name(app_path)) {
      std::string_view trimmed = utils::trim(*listed);
      if (!trimmed.empty() && trimmed != "(null)") name = std::string(trimmed);
    }
    if (name.empty()) name = name_from_path(app_path);
    return utils::app_display_name_from_path(name);
  });
}

}  // namespace vyx::cmds
