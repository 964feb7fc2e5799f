// The records of `app-config.json`: the program's settings (`AppConfig`) and the registry of the
// user's libraries (`Library`), with the default configuration and the rule for library ids.
//
// A library id names the library's database file ("{id}.db") and its thumbnail folder, so only
// "default" or one plain path component that is none of the program's own folder names is a
// valid id: a hand-edited id such as "../x" or "libraries" must never reach a path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_config/library_state.hpp"

namespace vyx::config {

inline constexpr std::string_view kDefaultLibraryId = "default";
inline constexpr std::string_view kDefaultLibraryName = "Default Library";

struct Library {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;  // Unix seconds
  LibraryState state;
  bool hidden = false;
};

struct AppConfig {
  bool debug = false;
  std::int64_t last_selected_item_index = -1;  // -1: none
  std::optional<std::string> db_storage_dir;
  std::optional<std::string> thumbnail_cache_dir;
  std::string current_library_id;
  std::vector<Library> libraries;

  // The entry with this id, or null.
  const Library* find_library(std::string_view id) const;
  Library* find_library(std::string_view id);
};

// One "Default Library" with id "default", created now, and current.
AppConfig default_app_config(const Clock& clock);

// Ok, or "Invalid library id `{}`" when the id can't safely name a file or folder.
Status check_library_id(std::string_view id);
// Every library id of the record and its current id pass `check_library_id`.
Status check_library_ids(const AppConfig& config);

// The file's form: pretty-printed, two-space indent, no newline at the end.
Result<std::string> serialize_app_config(const AppConfig& config);

}  // namespace vyx::config

namespace vyx::json {

template <>
struct Record<config::Library> {
  using T = config::Library;
  static constexpr std::string_view name = "Library";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("name", &T::name), required("created_at", &T::created_at),
                      defaulted("state", &T::state), defaulted("hidden", &T::hidden));
};
extern template struct Codec<config::Library>;

template <>
struct Record<config::AppConfig> {
  using T = config::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::make_tuple(
      defaulted("debug", &T::debug), defaulted("last_selected_item_index", &T::last_selected_item_index),
      optional("db_storage_dir", &T::db_storage_dir), optional("thumbnail_cache_dir", &T::thumbnail_cache_dir),
      required("current_library_id", &T::current_library_id), required("libraries", &T::libraries));
};
extern template struct Codec<config::AppConfig>;

}  // namespace vyx::json
