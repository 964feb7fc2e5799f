#include "t_config/app_config.hpp"

#include <algorithm>
#include <array>
#include <exception>

namespace vyx::config {

namespace {

// Folders the program itself keeps beside the per-library folders: in the application-data
// folder (which is also the default thumbnail root), in a custom thumbnail root, and in the
// per-user cache folder. A library named like one of them would have its thumbnail folder, and
// with it a library removal, land on the program's own data.
constexpr std::array kReservedNames{
    std::string_view{"libraries"},  std::string_view{"models"},
    std::string_view{"raw-previews"}, std::string_view{"video_cache"},
    std::string_view{"vyx-thumbnail-cache"},
};

}  // namespace

const Library* AppConfig::find_library(std::string_view id) const {
  auto it = std::find_if(libraries.begin(), libraries.end(), [&](const Library& l) { return l.id == id; });
  return it == libraries.end() ? nullptr : &*it;
}

Library* AppConfig::find_library(std::string_view id) {
  return const_cast<Library*>(std::as_const(*this).find_library(id));
}

AppConfig default_app_config(const Clock& clock) {
  AppConfig config;
  config.current_library_id = std::string(kDefaultLibraryId);
  config.libraries.push_back(Library{.id = std::string(kDefaultLibraryId),
                                     .name = std::string(kDefaultLibraryName),
                                     .created_at = clock.now_unix_seconds().count(),
                                     .state = {},
                                     .hidden = false});
  return config;
}

Status check_library_id(std::string_view id) {
  if (id == kDefaultLibraryId) return ok();
  // A leading dot also covers "." and "..", and the program's own hidden files beside the
  // library folders (temporary files, migration journals and staging folders).
  bool plain = !id.empty() && id.front() != '.' && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
               std::find(kReservedNames.begin(), kReservedNames.end(), id) == kReservedNames.end();
  if (!plain) return failf("Invalid library id `{}`", id);
  return ok();
}

Status check_library_ids(const AppConfig& config) {
  for (const Library& library : config.libraries) VYX_TRY_STATUS(check_library_id(library.id));
  return check_library_id(config.current_library_id);
}

Result<std::string> serialize_app_config(const AppConfig& config) {
  try {
    return json::dump_value(json::write(config), 2);
  } catch (const std::exception& e) {
    // nlohmann refuses to write text that is not valid UTF-8.
    return fail(e.what());
  }
}

}  // namespace vyx::config

// The JSON codecs of the records of app_config.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::config::Library>;
template struct vyx::json::Codec<vyx::config::AppConfig>;
