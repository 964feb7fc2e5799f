// The duplicate groups, rebuilt from the current content hashes after each scan: one group per
// hash and size that more than one file shares, its members ranked by the default keep order.
// A group whose Live Photo stills (or, when RAW pairs are grouped, RAW files) have companions of
// different content is split, so that a pair only ever matches an identical pair; companions
// leave the groups (they go or stay with their owner), and groups of one member are dropped.
// A hash is current while its size and modification time are the file's.
#pragma once
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "t_dedup/keep_rules.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::dedup {

// The whole rebuild is one transaction on `c`: every group of the library goes, the new ones
// come from the files of `scope` (every file without one); on an error nothing changes.
Status build_duplicate_groups(sqlite::Connection& c, const std::optional<std::vector<std::int64_t>>& scope,
                              const std::optional<KeepRules>& keep_rules, bool group_raw_pairs);

// The files that may not be deleted on their own: Live Photo videos, and with `group_raw_pairs`
// the JPEG halves of RAW pairs, the RAW file whose JPEG half is a group's keep, and a RAW file
// paired with a Live Photo still.
Result<std::unordered_set<std::int64_t>> protected_companion_ids(const sqlite::Connection& c, bool group_raw_pairs);

}  // namespace vyx::dedup
