/*
 * Turns the tally of one walk into a view's group table. It ranks the groups by period, gives each
 * a start offset from the running sum of counts, then deals the ids out to those offsets. The
 * tally, the group numbers and the ids must describe the same files, position by position, as
 * nothing here checks it.
 */
#include "t_sqlite/query/view_groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace vyx::db::view_walk {

CachedGroups group_view(const GroupTally& tally, const WalkVector<std::uint32_t>& group_of,
                        const std::shared_ptr<const CachedView>& view, const DateGrouping& grouping) {
  const std::vector<GroupTally::Group>& groups = tally.groups;
  std::vector<std::uint32_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const GroupTally::Group& x = groups[a];
    const GroupTally::Group& y = groups[b];
    // A missing date sorts as 0; on a tie with a real period 0 the dated group goes first, in
    // either direction.
    const std::int64_t vx = x.period.value_or(0), vy = y.period.value_or(0);
    if (vx != vy) return grouping.newest_first ? vx > vy : vx < vy;
    return x.period.has_value() && !y.period.has_value();
  });
  CachedGroups out;
  std::vector<std::size_t> place(groups.size());  // where each group's next id goes in the answer
  std::vector<std::uint32_t> rank(groups.size());
  std::size_t at = 0;
  for (std::size_t r = 0; r < order.size(); ++r) {
    const GroupTally::Group& g = groups[order[r]];
    std::string id = g.period ? std::to_string(*g.period) : std::string(grouping.unknown_id);
    out.summaries.push_back(GroupSummary{id, id, g.count, g.size});
    out.first.push_back(at);
    place[order[r]] = at;
    rank[order[r]] = static_cast<std::uint32_t>(r);
    at += static_cast<std::size_t>(g.count);
  }
  const std::size_t n = view->ids.size();
  bool grouped_already = true;
  for (std::size_t i = 1; i < n && grouped_already; ++i)
    grouped_already = rank[group_of[i - 1]] <= rank[group_of[i]];
  if (grouped_already) {
    out.view = view;
    return out;
  }
  out.ids.resize(n);
  // Going through the view in order keeps that order inside each group: ids 7, 8, 9 of ranks 1, 0,
  // 1 have starts 0 and 1 and come out as 8, 7, 9.
  for (std::size_t i = 0; i < n; ++i) out.ids[place[group_of[i]]++] = view->ids[i];
  return out;
}


std::string groups_key(const std::string& view_key, const DateGrouping& g) {
  return fmt::format("{}\x1fgroups\x1f{}\x1f{}\x1f{}", view_key, g.column, static_cast<int>(g.period),
                     g.newest_first ? 1 : 0);
}


}  // namespace vyx::db::view_walk
