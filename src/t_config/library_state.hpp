// The interface's per-library browsing state (`LibraryState`): side panel, album and folder,
// smart albums, the selections of every filter, the search panel and the indexing queue. The
// back end stores it whole in the library's configuration entry and hands it back unchanged;
// the only field it reads itself is `index.status` (1 = an indexing run is in progress).
//
// A default-constructed `LibraryState` is the state of a new library. Reading follows the
// strict record rules of core/json.hpp; some multi-word keys also accept one snake_case alias,
// which is never written.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "t_config/smart_album.hpp"

namespace vyx::config {

// Subject key of the interface -> count.
using SubjectCounts = std::map<std::string, std::int64_t>;

struct LibraryPanelState {
  std::string item = "all-files";
  std::optional<std::string> smart_id;
  bool ratings_expanded = true;
  bool culling_expanded = true;
  bool subjects_expanded = true;
  SubjectCounts subject_counts;
};

struct AlbumState {
  std::int64_t id = 0;
  std::optional<std::int64_t> folder_id;
  std::string folder_path;
  bool selected = false;
};

// `type` reads as "system" when a present object lacks it; the state of a new library (and one
// whose `smartAlbum` part is missing) has the empty string instead, see LibraryState.
struct SmartAlbumState {
  std::string type = "system";
  std::optional<json::Value> id;  // whatever JSON the interface sent
};

struct RatingState {
  std::optional<std::int32_t> item;
};

struct CullingState {
  std::string item = "pick";
};

struct TagState {
  std::optional<std::int64_t> id;
  std::vector<std::int64_t> collapsed_tag_ids;
};

struct CalendarState {
  std::optional<std::int32_t> year;
  std::optional<std::int32_t> month;
  std::optional<std::int32_t> date;
};

struct CameraState {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens_make;
  std::optional<std::string> lens_model;
};

struct LocationState {
  std::optional<std::string> cc;
  std::optional<std::string> admin1;
  std::optional<std::string> name;
};

struct PersonState {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
};

struct CollectionState {
  std::optional<std::int64_t> selected_id;
};

struct SearchHistoryItem {
  std::string text;
  std::optional<std::int64_t> file_id;
  std::optional<std::int64_t> count;
};

// One search-history entry: a plain search text (a JSON string) or an item object.
struct SearchHistoryEntry {
  std::variant<std::string, SearchHistoryItem> entry;
};

struct SearchState {
  std::int32_t search_type = 0;
  std::string search_text;
  std::vector<SearchHistoryEntry> search_history;
  std::int32_t search_history_index = 0;
  std::vector<std::int64_t> similar_image_history;
  std::int32_t similar_image_history_index = 0;
  std::string file_name;
};

struct DestFolderState {
  std::optional<std::int64_t> album_id;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> folder_path;
  bool selected = false;
};

// `status` 1 means an indexing run is in progress (the database storage move refuses then).
struct IndexState {
  std::int32_t status = 0;
  std::vector<std::int64_t> album_queue;
  std::vector<std::int64_t> paused_album_ids;
  std::string album_name;
  std::int64_t indexed = 0;
  std::int64_t total = 0;
};

struct LibraryState {
  LibraryPanelState library;
  AlbumState album;
  SmartAlbumState smart_album{.type = "", .id = std::nullopt};
  std::vector<CustomSmartAlbumState> smart_albums;
  std::vector<std::int64_t> dedup_preferred_folder_ids;
  RatingState rating;
  CullingState culling;
  TagState tag;
  CalendarState calendar;
  CameraState camera;
  LocationState location;
  PersonState person;
  CollectionState collection;
  SearchState search;
  DestFolderState dest_folder;
  IndexState index;

  bool indexing_in_progress() const { return index.status == 1; }
};

// The state argument of `save_library_state` (already parsed) and the `state` of a stored
// library entry: the record or the reader's message.
Result<LibraryState> read_library_state(const json::Value& v);
// The compact JSON answer of `get_library_state` / `get_current_library_state`.
json::Ordered write_library_state(const LibraryState& s);

}  // namespace vyx::config

namespace vyx::json {

template <>
struct Record<config::LibraryPanelState> {
  using T = config::LibraryPanelState;
  static constexpr std::string_view name = "LibraryPanelState";
  static constexpr auto fields = std::make_tuple(
      defaulted("item", &T::item), defaulted("smartId", &T::smart_id).alias("smart_id"),
      defaulted("ratingsExpanded", &T::ratings_expanded).alias("ratings_expanded"),
      defaulted("cullingExpanded", &T::culling_expanded).alias("culling_expanded"),
      defaulted("subjectsExpanded", &T::subjects_expanded).alias("subjects_expanded"),
      defaulted("subjectCounts", &T::subject_counts));
};
extern template struct Codec<config::LibraryPanelState>;

template <>
struct Record<config::AlbumState> {
  using T = config::AlbumState;
  static constexpr std::string_view name = "AlbumState";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), optional("folderId", &T::folder_id).alias("folder_id"),
      required("folderPath", &T::folder_path).alias("folder_path"), required("selected", &T::selected));
};
extern template struct Codec<config::AlbumState>;

// Read into a fresh record: the part's own default `type` ("system") applies inside a present
// object, whatever default the enclosing LibraryState gives the whole part.
template <>
struct Convert<config::SmartAlbumState> {
  static Status read(const Node& n, config::SmartAlbumState& out);
  static Ordered write(const config::SmartAlbumState& v);
};

template <>
struct Record<config::RatingState> {
  using T = config::RatingState;
  static constexpr std::string_view name = "RatingState";
  static constexpr auto fields = std::make_tuple(optional("item", &T::item));
};
extern template struct Codec<config::RatingState>;

template <>
struct Record<config::CullingState> {
  using T = config::CullingState;
  static constexpr std::string_view name = "CullingState";
  static constexpr auto fields = std::make_tuple(defaulted("item", &T::item));
};
extern template struct Codec<config::CullingState>;

template <>
struct Record<config::TagState> {
  using T = config::TagState;
  static constexpr std::string_view name = "TagState";
  static constexpr auto fields =
      std::make_tuple(optional("id", &T::id), defaulted("collapsedTagIds", &T::collapsed_tag_ids));
};
extern template struct Codec<config::TagState>;

template <>
struct Record<config::CalendarState> {
  using T = config::CalendarState;
  static constexpr std::string_view name = "CalendarState";
  static constexpr auto fields =
      std::make_tuple(optional("year", &T::year), optional("month", &T::month), optional("date", &T::date));
};
extern template struct Codec<config::CalendarState>;

template <>
struct Record<config::CameraState> {
  using T = config::CameraState;
  static constexpr std::string_view name = "CameraState";
  static constexpr auto fields = std::make_tuple(optional("make", &T::make), optional("model", &T::model),
                                                 optional("lensMake", &T::lens_make),
                                                 optional("lensModel", &T::lens_model));
};
extern template struct Codec<config::CameraState>;

template <>
struct Record<config::LocationState> {
  using T = config::LocationState;
  static constexpr std::string_view name = "LocationState";
  static constexpr auto fields =
      std::make_tuple(optional("cc", &T::cc), optional("admin1", &T::admin1), optional("name", &T::name));
};
extern template struct Codec<config::LocationState>;

template <>
struct Record<config::PersonState> {
  using T = config::PersonState;
  static constexpr std::string_view name = "PersonState";
  static constexpr auto fields = std::make_tuple(optional("id", &T::id), optional("name", &T::name));
};
extern template struct Codec<config::PersonState>;

template <>
struct Record<config::CollectionState> {
  using T = config::CollectionState;
  static constexpr std::string_view name = "CollectionState";
  static constexpr auto fields = std::make_tuple(defaulted("selectedId", &T::selected_id).alias("selected_id"));
};
extern template struct Codec<config::CollectionState>;

template <>
struct Record<config::SearchHistoryItem> {
  using T = config::SearchHistoryItem;
  static constexpr std::string_view name = "SearchHistoryItem";
  static constexpr auto fields =
      std::make_tuple(required("text", &T::text), optional("fileId", &T::file_id), optional("count", &T::count));
};
extern template struct Codec<config::SearchHistoryItem>;

template <>
struct Record<config::SearchState> {
  using T = config::SearchState;
  static constexpr std::string_view name = "SearchState";
  static constexpr auto fields = std::make_tuple(
      defaulted("searchType", &T::search_type).alias("search_type"),
      required("searchText", &T::search_text).alias("search_text"),
      required("searchHistory", &T::search_history).alias("search_history"),
      required("searchHistoryIndex", &T::search_history_index).alias("search_history_index"),
      required("similarImageHistory", &T::similar_image_history).alias("similar_image_history"),
      required("similarImageHistoryIndex", &T::similar_image_history_index).alias("similar_image_history_index"),
      required("fileName", &T::file_name).alias("file_name"));
};
extern template struct Codec<config::SearchState>;

template <>
struct Record<config::DestFolderState> {
  using T = config::DestFolderState;
  static constexpr std::string_view name = "DestFolderState";
  static constexpr auto fields = std::make_tuple(
      optional("albumId", &T::album_id).alias("album_id"), optional("folderId", &T::folder_id).alias("folder_id"),
      optional("folderPath", &T::folder_path).alias("folder_path"), required("selected", &T::selected));
};
extern template struct Codec<config::DestFolderState>;

template <>
struct Record<config::IndexState> {
  using T = config::IndexState;
  static constexpr std::string_view name = "IndexState";
  static constexpr auto fields = std::make_tuple(
      required("status", &T::status), required("albumQueue", &T::album_queue).alias("album_queue"),
      defaulted("pausedAlbumIds", &T::paused_album_ids).alias("paused_album_ids"),
      required("albumName", &T::album_name).alias("album_name"), required("indexed", &T::indexed),
      required("total", &T::total));
};
extern template struct Codec<config::IndexState>;

template <>
struct Record<config::LibraryState> {
  using T = config::LibraryState;
  static constexpr std::string_view name = "LibraryState";
  static constexpr auto fields = std::make_tuple(
      defaulted("library", &T::library), required("album", &T::album), defaulted("smartAlbum", &T::smart_album),
      defaulted("smartAlbums", &T::smart_albums), defaulted("dedupPreferredFolderIds", &T::dedup_preferred_folder_ids),
      defaulted("rating", &T::rating), defaulted("culling", &T::culling), required("tag", &T::tag),
      required("calendar", &T::calendar), required("camera", &T::camera), required("location", &T::location),
      defaulted("person", &T::person), defaulted("collection", &T::collection), required("search", &T::search),
      required("destFolder", &T::dest_folder).alias("dest_folder"), required("index", &T::index));
};
extern template struct Codec<config::LibraryState>;

// A map whose keys are free strings: any key accepted, the last of a repeated key wins.
template <>
struct Convert<config::SubjectCounts> {
  static Status read(const Node& n, config::SubjectCounts& out);
  static Ordered write(const config::SubjectCounts& v);
};

// Untagged: a plain string first, then an item object.
template <>
struct Convert<config::SearchHistoryEntry> {
  static Status read(const Node& n, config::SearchHistoryEntry& out);
  static Ordered write(const config::SearchHistoryEntry& v);
};

}  // namespace vyx::json
