// The library views read lately, kept in memory so that a deep page, a count or a grouped
// window does not walk every file of the view again: a view's file ids in its order with the
// total size, and for views grouped by day, month or year the group table with each group's
// ids. Entries belong to one database file and one library generation (view_snapshot.hpp); a
// later generation never sees them. The cache holds at most `capacity_bytes` of ids (64 MiB by
// default: eight views of a million files) and forgets the least recently used first.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "t_sqlite/query/grouping.hpp"

namespace vyx::db {

struct CachedView {
  std::vector<std::int64_t> ids;  // in the view's order
  // None: not read with the ids (the count and size are found by a walk of their own), or
  // the statement's own sum must be asked.
  std::optional<std::int64_t> total_size;
};

// A view's count and size alone, for a count asked before any page of the view.
struct CachedTotals {
  std::int64_t count = 0;
  std::optional<std::int64_t> total_size;  // none: the statement's own sum must be asked
};

struct CachedGroups {
  std::vector<GroupSummary> summaries;     // in group order
  // Each group's files in the view's order, group after group; empty when `view` holds them in
  // this order already (a date sort grouped by its own date, in its own direction).
  std::vector<std::int64_t> ids;
  std::shared_ptr<const CachedView> view;
  std::vector<std::size_t> first;          // where each group's ids start
  const std::int64_t* group_ids() const { return view ? view->ids.data() : ids.data(); }
  std::size_t id_count() const { return view ? view->ids.size() : ids.size(); }
};

struct ViewCacheSettings {
  bool enabled = true;
  std::size_t capacity_bytes = std::size_t{64} << 20;
  // Pages that start before this offset are read directly: skipping a few rows costs less than
  // looking the view up.
  std::int64_t min_page_offset = 1000;
};
ViewCacheSettings view_cache_settings();
void set_view_cache_settings(const ViewCacheSettings& settings);

std::shared_ptr<const CachedView> find_cached_view(const std::string& key, std::uint64_t generation);
std::shared_ptr<const CachedGroups> find_cached_groups(const std::string& key, std::uint64_t generation);
std::shared_ptr<const CachedTotals> find_cached_totals(const std::string& key, std::uint64_t generation);
// The same without waiting: null also when another thread holds the cache.
std::shared_ptr<const CachedView> find_cached_view_now(const std::string& key, std::uint64_t generation);
std::shared_ptr<const CachedTotals> find_cached_totals_now(const std::string& key, std::uint64_t generation);
void store_cached_view(const std::string& key, std::uint64_t generation, std::shared_ptr<const CachedView> view);
void store_cached_groups(const std::string& key, std::uint64_t generation,
                         std::shared_ptr<const CachedGroups> groups);
void store_cached_totals(const std::string& key, std::uint64_t generation, std::shared_ptr<const CachedTotals> totals);

// Drops every entry (what opening the library anew leaves).
void clear_view_cache();
std::size_t cached_view_bytes();

}  // namespace vyx::db
