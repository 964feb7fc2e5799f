// The date groups of a view (day, month or year): counted by the walk that reads the view, file
// by file with its size, then put in the order of their statement with each group's files in the
// view's order.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "t_sqlite/local_time_sql.hpp"
#include "t_sqlite/query/view_cache.hpp"
#include "t_sqlite/query/view_keys.hpp"
#include "t_sqlite/query/view_lists.hpp"
#include "t_sqlite/query/view_visibility.hpp"

namespace vyx::db::view_walk {

// The date groups of a view as the first walk finds them: each group's period, count and size,
// in the order the walk met them. Neither depends on the view's order.
struct GroupTally {
  struct Group {
    std::optional<std::int64_t> period;  // none: no date
    std::int64_t count = 0;
    std::int64_t size = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::int64_t, std::uint32_t> by_period;
  std::optional<std::uint32_t> unknown;
  // Files of one day follow one another in the walk: the last group found is tried first.
  std::optional<std::int64_t> last_period;
  std::uint32_t last = 0;
  bool has_last = false;

  // The group of a file of this period, counted with its size; none when the size overflows.
  std::optional<std::uint32_t> add(const std::optional<std::int64_t>& period, std::int64_t size) {
    std::uint32_t g = 0;
    if (has_last && last_period == period) {
      g = last;
    } else if (!period) {
      if (!unknown) {
        unknown = static_cast<std::uint32_t>(groups.size());
        groups.push_back({});
      }
      g = *unknown;
    } else {
      auto [it, inserted] = by_period.try_emplace(*period, static_cast<std::uint32_t>(groups.size()));
      if (inserted) groups.push_back({period, 0, 0});
      g = it->second;
    }
    has_last = true;
    last_period = period;
    last = g;
    ++groups[g].count;
    if (!add_size(g, size)) return std::nullopt;
    return g;
  }
  bool add_size(std::uint32_t g, std::int64_t size) {
    return !__builtin_add_overflow(groups[g].size, size, &groups[g].size);
  }
};

// Counts a file in the group of its period (its date in column `col`) with its own size; none
// when the picture cannot place it or the group's size overflows.
template <class Row>
std::optional<std::uint32_t> tally_file(const Row& st, int col, LocalPeriodStarts& starts, GroupTally& tally,
                                        const std::optional<std::int64_t>& size) {
  std::optional<std::int64_t> date, period;
  if (!read_int_or_null(st, col, date)) return std::nullopt;
  if (date) {
    period = starts.of(*date);
    if (!period) return std::nullopt;
  }
  return tally.add(period, size.value_or(0));
}


// Day, month and year groups in the order of their statement: the period start as an integer
// (an unknown date counts as 0) in the chosen direction, then the id text without case, under
// which "0" comes before "unknown-…". Each group's files keep the view's order; where the view
// already lists them group after group, the groups share its ids.
CachedGroups group_view(const GroupTally& tally, const WalkVector<std::uint32_t>& group_of,
                        const std::shared_ptr<const CachedView>& view, const DateGrouping& grouping);

// The cache key of a view's groups.
std::string groups_key(const std::string& view_key, const DateGrouping& g);

}  // namespace vyx::db::view_walk
