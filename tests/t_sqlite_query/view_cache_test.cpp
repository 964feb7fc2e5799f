// Views answered from the view cache must be the statements' own answers, byte for byte, for
// every sort, filter and grouping, and must never outlive a write: each test compares the
// cached answer with the one read with the cache switched off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fixture.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/query/grouped_rows.hpp"
#include "t_sqlite/query/library_queries.hpp"
#include "t_sqlite/query/view_cache.hpp"
#include "t_sqlite/query/view_snapshot.hpp"

namespace vyx::db::test {
namespace {

// A library with what the visibility rules look at: albums with a kind mask and a size filter,
// an excluded folder, a folder excluded from search, a file whose folder is gone, Live Photos
// whose still is visible or hidden or whose video is gone, files without a date or size, equal
// dates and names.
class ViewLibrary : public EmptyLibrary {
 public:
  explicit ViewLibrary(bool odd_values) {
    const std::int64_t all = insert("INSERT INTO albums (name, path, excluded_folders) VALUES ('All', '/v/All', '[\"Private\"]')");
    const std::int64_t stills = insert(
        "INSERT INTO albums (name, path, file_types, small_image_filter) VALUES ('Stills', '/v/Stills', 5, 320)");
    std::vector<std::int64_t> folders;
    for (const auto& [album, path, hidden] : std::vector<std::tuple<std::int64_t, std::string, int>>{
             {all, "/v/All", 0},
             {all, "/v/All/Private", 0},
             {all, "/v/All/Private/deep", 0},
             {all, "/v/All/trip", 0},
             {all, "/v/All/quiet", 1},
             {stills, "/v/Stills", 0}}) {
      folders.push_back(insert(fmt::format(
          "INSERT INTO afolders (album_id, name, path, is_excluded_from_search) VALUES ({}, 'f', '{}', {})", album, path,
          hidden)));
    }
    folders.push_back(9999);  // no such folder
    const char* names[] = {"IMG_1.jpg", "img_1.jpg", "Ä.jpg", "b.JPG", "b.jpg", "z.mp4", "a.CR3"};
    std::uint64_t r = 12345;
    const auto next = [&](std::uint64_t n) {
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::int64_t>((r >> 33) % n);
    };
    const std::int64_t base = local_time(2024, 3, 30, 22);  // around a change of the clocks
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 260; ++i) {
      FileSpec f;
      f.name = fmt::format("{}{}", i % 5 == 0 ? "" : std::to_string(i % 17), names[next(7)]);
      f.folder = folders[i % 13 == 0 ? 6 : next(6)];
      f.type = 1 + next(3);
      if (next(10) > 0) f.taken = base + next(40) * 3 * 3600;
      f.created = base + next(1000) * 600;
      f.modified = f.created;
      f.size = 100 + next(5) * 50;
      if (next(8) > 0) {
        f.width = 100 + next(4) * 200;
        f.height = 100 + next(4) * 200;
      }
      if (f.type == 2) f.duration = next(5);
      f.rating = next(6);
      f.flag = next(3);
      f.favorite = next(4) == 0;
      // Names repeat across folders (equal sort keys); within a folder they must differ.
      try {
        ids.push_back(insert_file(*this, f));
      } catch (const std::runtime_error&) {
        f.name += fmt::format("~{}", i);
        ids.push_back(insert_file(*this, f));
      }
    }
    // Live Photos: a still and its video in the same folder, in an excluded folder, and a video
    // still in the stills album, which does not show videos (so its companion shows).
    for (int i = 0; i + 1 < 60; i += 6) exec(fmt::format(
        "UPDATE afiles SET live_photo_video_id = {}, media_subtype = 'live_photo' WHERE id = {}", ids[i + 1], ids[i]));
    exec(fmt::format("UPDATE afiles SET live_photo_video_id = 987654, media_subtype = 'live_photo' WHERE id = {}",
                     ids[100]));
    // Most companions are taken when their still is (the rest keep dates of their own): rated
    // stills whose unrated companion a rating filter leaves out, and one without a date.
    for (int i = 0; i + 1 < 60; i += 12) {
      exec(fmt::format("UPDATE afiles SET rating = 4, taken_date = {} WHERE id = {}",
                       i == 24 ? std::string("NULL") : std::to_string(base + i * 3600), ids[i]));
      exec(fmt::format("UPDATE afiles SET rating = 0, taken_date = (SELECT taken_date FROM afiles WHERE id = {})"
                       " WHERE id = {}",
                       ids[i], ids[i + 1]));
    }
    if (odd_values) {
      // Values of kinds the cache does not decide itself: the statements must answer.
      exec(fmt::format("UPDATE afiles SET width = 640.5 WHERE id = {}", ids[3]));
      exec(fmt::format("UPDATE afiles SET taken_date = '2024-01-01' WHERE id = {}", ids[4]));
      exec(fmt::format("UPDATE afiles SET size = 10.5 WHERE id = {}", ids[5]));
      // Ids far from the others: a negative one and one past any table by id.
      exec(fmt::format("UPDATE afiles SET id = -7 WHERE id = {}", ids[9]));
      exec(fmt::format("UPDATE afiles SET id = 900000000 WHERE id = {}", ids[10]));
    }
  }
};

// Which view each case asks for.
struct ViewCase {
  const char* name;
  std::function<void(QueryParams&)> set;
};

std::vector<ViewCase> view_cases() {
  std::vector<ViewCase> cases;
  for (int sort = 0; sort <= 10; ++sort)
    for (int order : {0, 1})
      cases.push_back({"sort", [sort, order](QueryParams& p) {
                         p.sort_type = sort;
                         p.sort_order = order;
                         p.random_seed = 77;
                       }});
  cases.push_back({"rated", [](QueryParams& p) { p.rating = -2; }});
  cases.push_back({"unrated by name", [](QueryParams& p) {
                     p.rating = 0;
                     p.sort_type = 3;
                   }});
  cases.push_back({"favourite picks", [](QueryParams& p) {
                     p.is_favorite = true;
                     p.culling_flag = 1;
                   }});
  cases.push_back({"search text", [](QueryParams& p) { p.search_file_name = "img"; }});
  cases.push_back({"one folder", [](QueryParams& p) { p.search_folder = "/v/All/trip"; }});
  cases.push_back({"subtree", [](QueryParams& p) { p.search_all_subfolders = "/v/All"; }});
  cases.push_back({"created range", [](QueryParams& p) {
                     p.calendar_sort = 2;
                     p.start_date = local_time(2024, 3, 31);
                     p.end_date = local_time(2024, 4, 2);
                   }});
  return cases;
}

std::vector<std::int64_t> groupings() { return {2, 3, 8}; }

QueryParams params_of(const ViewCase& c) {
  QueryParams p = all_files();
  c.set(p);
  return p;
}

template <class F>
std::string answer(bool cached, F call) {
  ViewCacheSettings s;
  s.enabled = cached;
  s.min_page_offset = 1;
  set_view_cache_settings(s);
  auto r = call();
  set_view_cache_settings(ViewCacheSettings{});
  return r ? json::dump(*r) : "error: " + r.error();
}

// The cached answer (first read, then from the cache) against the direct one.
template <class F>
void expect_same(const std::string& what, F call) {
  const std::string direct = answer(false, call);
  EXPECT_TRUE(answer(true, call) == direct) << what << " (first read)";
  EXPECT_TRUE(answer(true, call) == direct) << what << " (from the cache)";
}

// The stored values, and whether the library lacks the indexes that views are walked through (a
// file an older copy of the program made and this one has not opened for writing yet).
struct StoredValues {
  bool odd_values = false;
  bool without_walk_indexes = false;
};

class ViewCacheAnswers : public ::testing::TestWithParam<StoredValues> {
 protected:
  void SetUp() override {
    clear_view_cache();
    if (GetParam().without_walk_indexes)
      lib.exec("DROP INDEX idx_afiles_view_columns; DROP INDEX idx_afiles_live_photo_scope;"
               " DROP INDEX idx_afiles_timeline_columns");
  }
  void TearDown() override { clear_view_cache(); }
  ViewLibrary lib{GetParam().odd_values};
  FakeClock clock{UnixMillis{1740826800'000}};
};

TEST_P(ViewCacheAnswers, PagesAndCountsAreTheStatementsOwn) {
  for (const ViewCase& c : view_cases()) {
    const QueryParams p = params_of(c);
    const std::string what = fmt::format("{} (sort {} order {})", c.name, p.sort_type, p.sort_order);
    expect_same(what + " count", [&] { return get_query_count_and_sum(p, clock); });
    for (auto [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 7}, {50, 200}, {130, 40}, {240, 100}, {300, 5}, {20, 0}, {20, -3}}) {
      expect_same(fmt::format("{} page {}+{}", what, offset, limit),
                  [&] { return get_query_files(p, offset, limit, clock); });
    }
  }
}

// A deep page read first caches the view's ids without its size: the count asked after it must
// still be the statement's own.
TEST_P(ViewCacheAnswers, ACountAfterADeepPageIsTheStatementsOwn) {
  for (const ViewCase& c : view_cases()) {
    const QueryParams p = params_of(c);
    const std::string what = fmt::format("{} (sort {} order {})", c.name, p.sort_type, p.sort_order);
    const auto count = [&] { return get_query_count_and_sum(p, clock); };
    const std::string direct = answer(false, count);
    clear_view_cache();
    answer(true, [&] { return get_query_files(p, 50, 20, clock); });
    EXPECT_TRUE(answer(true, count) == direct) << what << " (after a page)";
    EXPECT_TRUE(answer(true, count) == direct) << what << " (from the cache)";
  }
}

TEST_P(ViewCacheAnswers, DateGroupWindowsAreTheStatementsOwn) {
  const std::vector<ViewCase> cases = view_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ViewCase& c = cases[i];
    if (i < 22 && i % 3 != 0) continue;  // every filter, a third of the sorts
    for (std::int64_t group_by : groupings()) {
      for (std::int64_t calendar_sort : {0, 1, 4}) {
        QueryParams p = params_of(c);
        p.group_by = group_by;
        if (!(p.start_date > 0)) p.calendar_sort = calendar_sort;
        const std::string what = fmt::format("{} (sort {}) by {} calendar {}", c.name, p.sort_type, group_by,
                                             p.calendar_sort);
        for (auto [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 30}, {0, 0}, {17, 60}, {150, 400}}) {
          expect_same(fmt::format("{} window {}+{}", what, offset, limit),
                      [&] { return get_grouped_query_rows(p, offset, limit, clock); });
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StoredValues, ViewCacheAnswers,
                         ::testing::Values(StoredValues{false, false}, StoredValues{true, false},
                                           StoredValues{false, true}),
                         [](const auto& info) {
                           return info.param.without_walk_indexes ? "without_walk_indexes"
                                  : info.param.odd_values         ? "with_odd_kinds"
                                                                  : "plain";
                         });

// Every write between two reads: the second read answers as the statements do after the write.
class ViewCacheWrites : public ::testing::Test {
 protected:
  void SetUp() override { clear_view_cache(); }
  void TearDown() override { clear_view_cache(); }

  // The cached paths (a deep page, the count and size, a day-grouped window, and the count of a
  // view asked before any of its pages), read through the cache or with it switched off. Each
  // sort below reads its view another way: the timeline in one walk of its index, the name sort
  // through a second walk in its order, the rated view with a filter the walk applies.
  std::vector<std::string> answers(bool cached) {
    ViewCacheSettings s;
    s.enabled = cached;
    s.min_page_offset = 1;
    set_view_cache_settings(s);
    QueryParams p = all_files();
    p.sort_type = 0;
    p.sort_order = 1;
    QueryParams days = p;
    days.group_by = 2;
    days.calendar_sort = 1;
    std::vector<std::string> out;
    auto page = get_query_files(p, 3, 500, clock);
    out.push_back(page ? json::dump(*page) : page.error());
    auto count = get_query_count_and_sum(p, clock);
    out.push_back(count ? json::dump(*count) : count.error());
    auto window = get_grouped_query_rows(days, 2, 500, clock);
    out.push_back(window ? json::dump(*window) : window.error());
    QueryParams rated = p;
    rated.rating = -2;
    auto rated_count = get_query_count_and_sum(rated, clock);
    out.push_back(rated_count ? json::dump(*rated_count) : rated_count.error());
    auto rated_page = get_query_files(rated, 1, 500, clock);
    out.push_back(rated_page ? json::dump(*rated_page) : rated_page.error());
    QueryParams rated_days = days;
    rated_days.rating = -2;
    auto rated_window = get_grouped_query_rows(rated_days, 1, 500, clock);
    out.push_back(rated_window ? json::dump(*rated_window) : rated_window.error());
    QueryParams named = p;
    named.sort_type = 3;
    named.sort_order = 0;
    auto named_page = get_query_files(named, 2, 500, clock);
    out.push_back(named_page ? json::dump(*named_page) : named_page.error());
    QueryParams named_days = days;
    named_days.sort_type = 3;
    named_days.sort_order = 0;
    auto named_window = get_grouped_query_rows(named_days, 2, 500, clock);
    out.push_back(named_window ? json::dump(*named_window) : named_window.error());
    set_view_cache_settings(ViewCacheSettings{});
    return out;
  }
  std::vector<std::string> cached_answers() { return answers(true); }
  std::vector<std::string> direct_answers() { return answers(false); }

  // Runs SQL the way the program's write paths do: on a pooled connection.
  void pooled_write(const std::string& sql) {
    auto c = open_pooled_connection();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE((*c)->exec(sql)) << sql;
  }

  struct Write {
    const char* name;
    std::function<void()> run;
  };
  // One of each kind of write that changes what the views show.
  std::vector<Write> writes() {
    return {
      {"rating change", [&] {
         pooled_write("UPDATE afiles SET rating = 5 - rating WHERE id = (SELECT id FROM afiles WHERE folder_id = 4"
                      " AND taken_date IS NOT NULL ORDER BY taken_date LIMIT 1)");
       }},
      {"file insert", [&] {
         pooled_write("INSERT INTO afiles (folder_id, name, name_pinyin, size, file_type, taken_date, created_at,"
                      " modified_at) VALUES (1, 'new.jpg', 'new.jpg', 999, 1, 2000000000, 0, 0)");
       }},
      {"file delete", [&] { pooled_write("DELETE FROM afiles WHERE id IN (30, 31, 32)"); }},
      {"companion hidden", [&] {
         // A visible still of the trip folder takes a visible video of the same folder as its companion.
         pooled_write(
             "UPDATE afiles SET media_subtype = 'live_photo', live_photo_video_id = (SELECT id FROM afiles"
             " WHERE folder_id = 4 AND file_type = 2 AND live_photo_video_id IS NULL ORDER BY id DESC LIMIT 1)"
             " WHERE id = (SELECT id FROM afiles WHERE folder_id = 4 AND file_type = 1 AND"
             " live_photo_video_id IS NULL ORDER BY id LIMIT 1)");
       }},
      {"album scope change", [&] { pooled_write("UPDATE albums SET file_types = 2 WHERE name = 'All'"); }},
      {"another connection", [&] { lib.exec("UPDATE afiles SET taken_date = NULL WHERE id % 3 = 0"); }},
      {"another connection, in a transaction",
       [&] { lib.exec("BEGIN; DELETE FROM afiles WHERE id % 5 = 0; UPDATE albums SET small_image_filter = 0; COMMIT"); }},
    };
  }

  // The count of a view as the command layer answers it where the call arrives, or "none".
  std::string count_now(const QueryParams& p) {
    auto c = cached_query_count_and_sum_now(p, clock);
    return c ? json::dump(*c) : "none";
  }
  std::string direct_count(const QueryParams& p) {
    return answer(false, [&] { return get_query_count_and_sum(p, clock); });
  }

  ViewLibrary lib{false};
  FakeClock clock{UnixMillis{1740826800'000}};
};

TEST_F(ViewCacheWrites, NoCachedPathOutlivesAWrite) {
  for (const Write& w : writes()) {
    const auto before = cached_answers();  // warm every cached path
    ASSERT_TRUE(cached_answers() == before) << w.name;
    w.run();
    const auto after = direct_answers();
    EXPECT_FALSE(after == before) << w.name << " changed nothing the views show";
    EXPECT_TRUE(cached_answers() == after) << w.name << " is not seen by a cached path";
  }
}

// The views the writes touch: the timeline (its ids hold the size) and a rated view whose count
// was asked before any page (kept apart from ids).
std::vector<QueryParams> counted_views() {
  QueryParams p = all_files();
  p.sort_type = 0;
  p.sort_order = 1;
  QueryParams rated = p;
  rated.rating = -2;
  QueryParams unseen = p;
  unseen.rating = 3;
  return {p, rated, unseen};
}

TEST_F(ViewCacheWrites, ACountAnsweredAtOnceNeverOutlivesAWrite) {
  SettledConfig settled;
  for (const Write& w : writes()) {
    cached_answers();
    for (const QueryParams& p : counted_views()) answer(true, [&] { return get_query_count_and_sum(p, clock); });
    for (const QueryParams& p : counted_views()) {
      ASSERT_EQ(count_now(p), direct_count(p)) << w.name << ": a warm count is answered at once";
    }
    w.run();
    for (const QueryParams& p : counted_views()) {
      EXPECT_EQ(count_now(p), "none") << w.name << ": the count from before the write";
    }
    // Once a call has read the library again, the new count is answered at once.
    for (const QueryParams& p : counted_views()) answer(true, [&] { return get_query_count_and_sum(p, clock); });
    for (const QueryParams& p : counted_views()) EXPECT_EQ(count_now(p), direct_count(p)) << w.name;
  }
}

// Whatever cannot be told without waiting or reading is left to the statements.
TEST_F(ViewCacheWrites, ACountIsAnsweredAtOnceOnlyWhenItCanBeToldAtOnce) {
  const QueryParams p = counted_views()[0];
  const auto warm = [&] { answer(true, [&] { return get_query_count_and_sum(p, clock); }); };
  warm();
  EXPECT_EQ(count_now(p), "none") << "a configuration that may have changed";
  SettledConfig settled;
  EXPECT_EQ(count_now(p), "none") << "no path kept yet";
  warm();
  const std::string direct = direct_count(p);
  EXPECT_EQ(count_now(p), direct);
  bump_library_generation();
  EXPECT_EQ(count_now(p), "none") << "a generation moved on";
  warm();
  EXPECT_EQ(count_now(p), direct);
  ViewCacheSettings off;
  off.enabled = false;
  set_view_cache_settings(off);
  EXPECT_EQ(count_now(p), "none") << "the cache switched off";
  set_view_cache_settings(ViewCacheSettings{});
  QueryParams person = p;
  person.person_id = 1;  // a join: never cached
  answer(true, [&] { return get_query_count_and_sum(person, clock); });
  EXPECT_EQ(count_now(person), "none");
  clear_pooled_connections();  // as opening the library anew: the watcher is closed too
  EXPECT_EQ(count_now(p), "none") << "nobody watches the file";
}

// A restore puts another file at the library's path: the watcher's file is not that one.
TEST_F(ViewCacheWrites, ACountAnsweredAtOnceSeesTheLibraryFileReplaced) {
  SettledConfig settled;
  const QueryParams p = counted_views()[0];
  answer(true, [&] { return get_query_count_and_sum(p, clock); });
  answer(true, [&] { return get_query_count_and_sum(p, clock); });
  const std::string before = count_now(p);
  ASSERT_EQ(before, direct_count(p));
  const std::string copy = lib.db_path() + ".copy";
  // Everything in the main file first, so that no connection to the new file reads the old log.
  lib.exec(fmt::format("PRAGMA wal_checkpoint(TRUNCATE); VACUUM INTO '{}'", copy));
  {
    auto c = sqlite::Connection::open(copy, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("DELETE FROM afiles WHERE id % 4 = 0"));
  }
  ASSERT_EQ(std::rename(copy.c_str(), lib.db_path().c_str()), 0);
  EXPECT_EQ(count_now(p), "none");
  clear_pooled_connections();  // as the restore does
  answer(true, [&] { return get_query_count_and_sum(p, clock); });
  const std::string after = direct_count(p);
  EXPECT_NE(after, before);
  EXPECT_EQ(count_now(p), after);
}

TEST_F(ViewCacheWrites, ConnectionsOpenedLaterKeepTheCachedViews) {
  const auto warm = cached_answers();
  const std::uint64_t generation = library_generation();
  {
    // Held at once, so the pool opens new connections, as commands started together at start-up do.
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) {
      auto c = open_pooled_connection();
      ASSERT_TRUE(c) << c.error();
      held.push_back(std::move(*c));
    }
  }
  EXPECT_TRUE(cached_answers() == warm);
  EXPECT_EQ(library_generation(), generation) << "a new connection dropped the cached views";
  // A write by another connection is still seen by every connection of the pool.
  lib.exec("DELETE FROM afiles WHERE id % 7 = 0");
  const auto after = direct_answers();
  EXPECT_FALSE(after == warm);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cached_answers() == after) << "look " << i;
  EXPECT_NE(library_generation(), generation);
}

TEST_F(ViewCacheWrites, ASwitchedLibraryIsNotServedTheOldOnesViews) {
  const auto first = cached_answers();
  {
    ViewLibrary other{true};  // a new current library in another folder
    other.exec("DELETE FROM afiles WHERE id > 100");
    EXPECT_TRUE(cached_answers() == direct_answers());
  }
  EXPECT_TRUE(cached_answers() == first);
}

TEST_F(ViewCacheWrites, TheCacheKeepsToItsCapacity) {
  ViewCacheSettings s;
  s.min_page_offset = 1;
  s.capacity_bytes = 4096;
  set_view_cache_settings(s);
  for (int sort = 0; sort <= 9; ++sort) {
    QueryParams p = all_files();
    p.sort_type = sort;
    ASSERT_TRUE(get_query_count_and_sum(p, clock));
    EXPECT_LE(cached_view_bytes(), s.capacity_bytes);
  }
  EXPECT_GT(cached_view_bytes(), 0u);
  set_view_cache_settings(ViewCacheSettings{});
}

}  // namespace
}  // namespace vyx::db::test
