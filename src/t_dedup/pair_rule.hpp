// What may go from a duplicate or similar-image group, file by file: the pair rule (the owner of
// a Live Photo, or of a grouped RAW+JPEG pair, goes only while an exact copy of the whole pair
// stays kept), the files that never go on their own, and a similar group's deletable members.
// The review marks its members with these rules, and the delete plans are made of them.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

// One library file chosen for deletion: its id and folder path, '/', name.
struct PlanEntry {
  std::int64_t file_id = 0;
  std::string path;
  bool operator==(const PlanEntry&) const = default;
};

// The rows of a statement that selects (id, full path).
Result<std::vector<PlanEntry>> read_plan_entries(sqlite::Statement& st);

// The ids as one JSON array, for statements that expand it with json_each.
std::string id_array_json(std::span<const PlanEntry> entries);
std::string id_array_json(std::span<const std::int64_t> ids);

// Whether a duplicate group of `file_id` (only `group` when given) keeps a file of the same
// kind whose pair is identical to the file's own: both halves with equal current hashes.
Result<bool> has_identical_kept_pair(const sqlite::Connection& c, std::int64_t file_id,
                                     std::optional<std::int64_t> group);

// True unless the file owns a pair whose partner exists (a Live Photo still, or with
// `group_raw_pairs` and not `similar` a RAW file with its JPEG) and no identical kept pair exists.
Result<bool> can_delete_pair_member_in_group(const sqlite::Connection& c, std::int64_t file_id, bool group_raw_pairs,
                                             bool similar, std::optional<std::int64_t> group);
Result<bool> can_delete_pair_member(const sqlite::Connection& c, std::int64_t file_id, bool group_raw_pairs,
                                    bool similar);

// The entries by id, each once, without the protected companions and without the pair owners
// that may not go.
Result<std::vector<PlanEntry>> filter_deletable_items(const sqlite::Connection& c, std::vector<PlanEntry> items,
                                                      bool group_raw_pairs, bool similar);

// Of `file_ids` (in order, each once), those that are non-kept members of the similar group,
// whose group keeps a member, and that no group of the same scan keeps (nor, with
// `group_raw_pairs`, a RAW file's JPEG half).
Result<std::vector<PlanEntry>> similar_delete_candidate(const sqlite::Connection& c, std::int64_t group,
                                                        const std::vector<std::int64_t>& file_ids,
                                                        bool group_raw_pairs);

// The next entry from `pos` on whose path is text (valid UTF-8), the others skipped; `pos` moves
// past it. None when no entry is left.
std::optional<PlanEntry> next_dedup_plan_entry(std::span<const PlanEntry> entries, std::size_t& pos);

}  // namespace vyx::dedup
