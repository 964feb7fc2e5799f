// Collections: named, user-ordered sets of library files. Creating, renaming, deleting and
// reordering them, adding and removing members, and looking membership up. Each function takes
// its own pooled connection and answers its value or the command's message around the failure
// ("Error while creating collection: {}"). A companion file (Live Photo video, paired RAW) is
// added, removed and looked up only under its own id; companions only matter to the counts.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

inline constexpr std::string_view kCollectionNameEmpty = "Collection name cannot be empty";
inline constexpr std::string_view kCollectionNotFound = "Collection not found";

struct CollectionAddResult {
  std::uint64_t added = 0;
  std::uint64_t skipped = 0;
  std::vector<std::int64_t> added_file_ids;    // newly put into the collection
  std::vector<std::int64_t> skipped_file_ids;  // already members
};

struct AFileCollection {
  std::int64_t id = 0;
  std::string name;
};

// The name as stored: trimmed of Unicode white space; an empty result is refused.
Result<std::string> collection_name(std::string_view name);

// Every collection in tray order; `count` is 0 (the counts come from collection_counts).
Result<std::vector<ACollection>> list_collections();
// Visible members per collection id; collections without visible members are absent.
Result<std::map<std::int64_t, std::int64_t>> collection_counts();
// After all others in the tray.
Result<ACollection> create_collection(std::string_view name, const Clock& clock = system_clock());
// A collection may keep its own name or change only its letter case.
Result<std::uint64_t> rename_collection(std::int64_t id, std::string_view name, const Clock& clock = system_clock());
Result<std::uint64_t> delete_collection(std::int64_t id);

struct CollectionPosition {
  std::int64_t id = 0;
  std::int64_t sort_order = 0;
};
// All positions or none; an id that names no collection changes nothing. Answers the rows changed.
Result<std::uint64_t> reorder_collections(const std::vector<CollectionPosition>& items,
                                          const Clock& clock = system_clock());

// Ids below 1 and repeats are dropped first; with none left nothing is opened or looked up.
Result<CollectionAddResult> add_files_to_collection(std::int64_t collection_id,
                                                    const std::vector<std::int64_t>& file_ids,
                                                    const Clock& clock = system_clock());
Result<std::uint64_t> remove_files_from_collection(std::int64_t collection_id,
                                                   const std::vector<std::int64_t>& file_ids,
                                                   const Clock& clock = system_clock());
Result<std::uint64_t> clear_collection(std::int64_t collection_id, const Clock& clock = system_clock());

// How many of the given files each collection holds (every member counts, visible or not).
Result<std::vector<ACollectionSelectionCount>> collection_selection_counts(const std::vector<std::int64_t>& file_ids);
// Every member, most recently added first.
Result<std::vector<std::int64_t>> collection_file_ids(std::int64_t collection_id);
// The collections holding the file, in tray order.
Result<std::vector<AFileCollection>> file_collections(std::int64_t file_id);

}  // namespace vyx::db

template <>
struct vyx::json::Record<vyx::db::CollectionAddResult> {
  using T = vyx::db::CollectionAddResult;
  static constexpr std::string_view name = "CollectionAddResult";
  static constexpr auto fields =
      std::make_tuple(required("added", &T::added), required("skipped", &T::skipped),
                      required("addedFileIds", &T::added_file_ids), required("skippedFileIds", &T::skipped_file_ids));
};
extern template struct vyx::json::Codec<vyx::db::CollectionAddResult>;

template <>
struct vyx::json::Record<vyx::db::AFileCollection> {
  using T = vyx::db::AFileCollection;
  static constexpr std::string_view name = "AFileCollection";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name));
};
extern template struct vyx::json::Codec<vyx::db::AFileCollection>;
