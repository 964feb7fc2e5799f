// Reviewing the duplicate groups after a scan: the groups page by page with their members, the
// keep a user chooses, one group's members, and the summary of what deleting every surplus copy
// would free. Each member says whether it may become the keep and whether it may be deleted, so
// that the interface never offers to split a Live Photo or a grouped RAW+JPEG pair.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "t_dedup/pair_rule.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

inline constexpr std::string_view kPairKeepRequired = "The complete RAW pair must be kept";
inline constexpr std::string_view kItemNotInGroup = "Item not found in group";
inline constexpr std::string_view kOverviewJoinFailed = "Failed to load dedup overview ({})";

struct DedupGroupItem {
  std::int64_t group_id = 0;
  std::int64_t file_id = 0;
  int is_keep = 0;
  int is_selected = 0;
  double score = 0;
  bool can_set_keep = false;
  bool can_delete = false;
  bool is_live_photo_companion = false;
  std::optional<std::int64_t> raw_pair_primary_id;  // the RAW file whose JPEG half this is
  std::optional<db::AFile> file;                    // none when the row cannot be loaded
};

struct DedupGroup {
  std::int64_t id = 0;
  std::string hash;  // a split group's is "{hash}:{file id}"
  std::int64_t file_size = 0;
  std::int64_t file_count = 0;  // current items
  std::int64_t total_size = 0;  // current items × file_size
  int reviewed = 0;
  std::int64_t updated_at = 0;
  std::vector<DedupGroupItem> items;
};

struct DedupOverview {
  std::int64_t total_groups = 0;
  std::int64_t total_files = 0;
  std::int64_t total_reclaimable_bytes = 0;
  std::vector<std::int64_t> pair_match_ids;
};

// Whether the kept item of `group` is a Live Photo member, or with `group_raw_pairs` a RAW file
// whose JPEG half exists.
Result<bool> group_keep_is_paired(const sqlite::Connection& c, std::int64_t group, bool group_raw_pairs);
// Whether `file_id` may take the keep over from a paired keep: it is itself a complete pair of
// the same kind and the group's keep is an identical complete pair.
Result<bool> can_become_pair_keep(const sqlite::Connection& c, std::int64_t group, std::int64_t file_id,
                                  bool group_raw_pairs);

// The members, kept first, then by descending score. `protected_ids` is protected_companion_ids
// for the same flag, computed once per command. An unknown group has none.
Result<std::vector<DedupGroupItem>> load_dedup_group_items(const sqlite::Connection& c, std::int64_t group,
                                                           bool group_raw_pairs,
                                                           const std::unordered_set<std::int64_t>& protected_ids);

// Every non-kept item of a group that has a kept item, by file id.
Result<std::vector<PlanEntry>> list_dedup_delete_candidates(const sqlite::Connection& c);

struct GroupListing {
  std::uint32_t page = 1;       // from 1; 0 counts as 1
  std::uint32_t page_size = 0;  // 0: every group
  std::string sort_by;          // "size_desc" (also any unknown text), "size_asc", "count_desc", "count_asc"
  std::string filter;           // "unreviewed", "reviewed", anything else: all
  bool group_raw_pairs = false;
};

// The groups of more than one item of the current library, each with its members.
Result<std::vector<DedupGroup>> list_dedup_groups(const GroupListing& listing);
Result<std::vector<DedupGroupItem>> dedup_group_items(std::int64_t group, bool group_raw_pairs);
// Makes `file_id` the group's keep and marks the group reviewed, in one transaction; refused
// with kPairKeepRequired or kItemNotInGroup with nothing changed.
Status set_dedup_keep(std::int64_t group, std::int64_t file_id, bool group_raw_pairs);
// The summary of the library `library_id` ("Library changed" when it is not the current one),
// read in one transaction.
Result<DedupOverview> dedup_overview_blocking(const std::string& library_id, bool group_raw_pairs);

}  // namespace vyx::dedup

namespace vyx::json {

template <>
struct Record<dedup::DedupGroupItem> {
  using T = dedup::DedupGroupItem;
  static constexpr std::string_view name = "DedupGroupItem";
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("file_id", &T::file_id), required("is_keep", &T::is_keep),
      required("is_selected", &T::is_selected), required("score", &T::score),
      required("can_set_keep", &T::can_set_keep), required("can_delete", &T::can_delete),
      required("is_live_photo_companion", &T::is_live_photo_companion),
      required("raw_pair_primary_id", &T::raw_pair_primary_id), required("file", &T::file));
};
extern template struct Codec<dedup::DedupGroupItem>;

template <>
struct Record<dedup::DedupGroup> {
  using T = dedup::DedupGroup;
  static constexpr std::string_view name = "DedupGroup";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("hash", &T::hash), required("file_size", &T::file_size),
      required("file_count", &T::file_count), required("total_size", &T::total_size),
      required("reviewed", &T::reviewed), required("updated_at", &T::updated_at), required("items", &T::items));
};
extern template struct Codec<dedup::DedupGroup>;

template <>
struct Record<dedup::DedupOverview> {
  using T = dedup::DedupOverview;
  static constexpr std::string_view name = "DedupOverview";
  static constexpr auto fields = std::make_tuple(
      required("total_groups", &T::total_groups), required("total_files", &T::total_files),
      required("total_reclaimable_bytes", &T::total_reclaimable_bytes),
      required("pair_match_ids", &T::pair_match_ids));
};
extern template struct Codec<dedup::DedupOverview>;

}  // namespace vyx::json
