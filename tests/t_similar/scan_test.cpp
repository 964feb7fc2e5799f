// The similar scan over small libraries: what takes part, what is stored, the events it sends
// and how it ends after a cancel, a failed write or a library switch.
#include <gtest/gtest.h>

#include <set>

#include "dedup_library.hpp"
#include "t_ai/embeddings/blob.hpp"
#include "t_similar/scan.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::similar {
namespace {

using dedup::test::DedupLibrary;
using dedup::test::FileSpec;

// A library of images with embeddings.
struct SimilarLibrary : DedupLibrary {
  // Inserts the row before embed() because the embedding is written by an UPDATE on the row's id.
  // A failed ASSERT in embed() leaves only embed(), so the test is marked failed while this still
  // returns the id. The length of v is free, which lets a test mix embeddings of different
  // lengths.
  std::int64_t image(const std::string& name, const std::vector<float>& v, FileSpec spec = {}) {
    const auto id = row(name, 100, spec);
    embed(id, ai::embedding_to_blob(v));
    return id;
  }
  // Takes raw bytes rather than floats, so a test can also store a blob that no vector could
  // produce. It returns void because ASSERT_TRUE needs that.
  void embed(std::int64_t id, const std::vector<std::uint8_t>& blob) {
    auto st = raw().prepare("UPDATE afiles SET embeds = ?1 WHERE id = ?2");
    ASSERT_TRUE(st && st->bind_all(sqlite::Blob(blob), id) && st->run());
  }
  // Runs one scan on the calling thread and returns the status it ended with, while events keeps
  // what was reported on the way.
  SimilarScanStatus scan(SimilarScanRequest r, SimilarScanHooks hooks = {}) {
    ScanParts<SimilarScanStatus> parts;
    // The caller raises the running flag and sets the starting status; lowering the flag is left
    // to the scan, and the expectation after the call checks that it did so.
    parts.running->store(true);
    parts.status->value = SimilarScanStatus{"running", "preparing", r.scope_key, 0, 0, 0, true};
    events.clear();
    // r is moved from here, so its scope_key has to be copied into the status before this call.
    // The database path is worked out now, before any hook runs, which ties the scan to the
    // library that is current at the start.
    run_similarity_scan(std::move(r), parts, db::current_db_path(),
                        [this](const SimilarScanStatus& s) { events.push_back(s); }, hooks);
    EXPECT_FALSE(parts.running->load());
    return parts.status->value;
  }
  // The stored groups as sets of file ids.
  std::set<std::set<std::int64_t>> groups() {
    // The group ids serve only to gather the members and are then dropped, so comparing two
    // results does not depend on how groups are numbered or ordered. Two groups with identical
    // members would show up as one.
    auto st = raw().prepare("SELECT group_id, file_id FROM similarity_group_items ORDER BY group_id");
    std::map<std::int64_t, std::set<std::int64_t>> by_group;
    while (*st->step()) by_group[*st->row().get<std::int64_t>(0)].insert(*st->row().get<std::int64_t>(1));
    std::set<std::set<std::int64_t>> out;
    for (auto& [g, ids] : by_group) out.insert(ids);
    return out;
  }
  // Statuses in the order the latest scan() reported them. A test that calls run_similarity_scan()
  // with its own callback does not fill this.
  std::vector<SimilarScanStatus> events;
};

// Builds a request whose scope is a library query with default parameters, as opposed to a list of
// file ids. The key tells apart the scans of one test.
SimilarScanRequest all_files(std::string key = "k", float threshold = 0.9f) {
  SimilarScanRequest r;
  r.scope_key = std::move(key);
  r.scope.params = db::QueryParams{};
  r.threshold = threshold;
  return r;
}

// A direction d with a small tilt t: members of one cluster share d.
std::vector<float> near(int d, float t) {
  std::vector<float> v(8, 0.0f);
  v[d] = 1.0f;
  // The index wraps, so d = 7 puts its tilt in component 0. Directions two apart share no
  // component for small d: near(0, t) uses 0 and 1, near(2, t) uses 2 and 3, which makes them
  // exactly orthogonal.
  v[(d + 1) % 8] = t;
  return v;
}

// Zero or one image cannot form a pair, yet the scan must still end as finished and leave a row
// that says how many files it saw, without entering the matching phase.
TEST(SimilarScan, SmallScopesStoreAFinishedScanWithoutGroups) {
  for (int images : {0, 1}) {
    SCOPED_TRACE(images);
    SimilarLibrary lib;
    // A finished scan of another scope is already stored. The later count of one row, together
    // with the row for 'k', shows that a new scan replaces it rather than adding to it.
    lib.exec("INSERT INTO similarity_scans(scope_key,source_version,status,file_count,group_count,created_at,"
             "completed_at) VALUES('old',1,'finished',9,0,1,1)");
    // This row gets no embedding, and total is still expected to equal the number of images, so it
    // must not be counted.
    lib.row("video.mp4", 5, {.file_type = 2});
    if (images) lib.image("a.jpg", near(0, 0));
    const auto status = lib.scan(all_files());
    EXPECT_EQ(status.state, "finished");
    EXPECT_EQ(status.total, static_cast<std::uint64_t>(images));
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM similarity_scans"), 1);
    EXPECT_EQ(lib.count("SELECT file_count FROM similarity_scans WHERE scope_key='k'"), images);
    EXPECT_EQ(lib.count("SELECT group_count FROM similarity_scans WHERE scope_key='k'"), 0);
    for (const auto& e : lib.events) EXPECT_NE(e.phase, "finding_matches");
  }
}

// Without the upper clamp a threshold of 1.5 could not be met even by a similarity of 1, and the
// first case would find no group. With it, 1.5 acts as 1 and a and b still match. At -0.3 the
// limit becomes 0, which the orthogonal z reaches too; 0.5 is the case that needs no clamping.
TEST(SimilarScan, ThresholdsAreClampedToZeroAndOne) {
  struct Case {
    float threshold;
    std::size_t groups;
  };
  // Two identical vectors (similarity exactly 1) and an orthogonal one.
  for (const Case c : {Case{1.5f, 1}, Case{-0.3f, 1}, Case{0.5f, 1}}) {
    SCOPED_TRACE(c.threshold);
    SimilarLibrary lib;
    const auto a = lib.image("a.jpg", {1, 0, 0, 0});
    // Twice as long as a but in the same direction: the expected similarity of 1 holds only if
    // length does not count.
    const auto b = lib.image("b.jpg", {2, 0, 0, 0});
    const auto z = lib.image("z.jpg", {0, 1, 0, 0});
    ASSERT_EQ(lib.scan(all_files("k", c.threshold)).state, "finished");
    const auto groups = lib.groups();
    // Must be an ASSERT, since the lines below dereference groups.begin(), which is not allowed on
    // an empty set.
    ASSERT_EQ(groups.size(), c.groups);
    // At 0 every neighbour pair reaches the threshold: all three in one group.
    if (c.threshold < 0) EXPECT_EQ(*groups.begin(), (std::set<std::int64_t>{a, b, z}));
    else EXPECT_EQ(*groups.begin(), (std::set<std::int64_t>{a, b}));
  }
}

TEST(SimilarScan, CompanionsDuplicatesAndOtherLengthsStayOut) {
  for (bool raw_pairs : {false, true}) {
    SCOPED_TRACE(raw_pairs);
    SimilarLibrary lib;
    // A Live Photo: its video has an embedding just like its still.
    const auto video = lib.image("live.mov", near(0, 0.01f), {.file_type = 1});
    // The still names the video as its partner, so the video's row has to be inserted first to
    // have an id. The RAW file and its JPEG below follow the same order.
    const auto still = lib.image("live.heic", near(0, 0.02f), {.media_subtype = "live_photo", .partner = video});
    // A RAW+JPEG pair: the JPEG half stays out only when pairs are grouped.
    const auto jpeg = lib.image("p.jpg", near(2, 0.01f));
    const auto raw = lib.image("p.cr2", near(2, 0.02f), {.media_subtype = "raw_jpeg_pair", .partner = jpeg, .file_type = 3});
    // Members of a real duplicate group of two never take part.
    const auto d1 = lib.image("d1.jpg", near(4, 0.01f));
    const auto d2 = lib.image("d2.jpg", near(4, 0.02f));
    // The items below refer to group 1, which holds because each round starts with a new library
    // and this is its first duplicate group.
    lib.exec("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('h', 1, 2, 2, 1)");
    lib.exec("INSERT INTO duplicate_group_items (group_id, file_id, is_keep) VALUES (1, " + std::to_string(d1) +
             ", 1), (1, " + std::to_string(d2) + ", 0)");
    // An embedding of another length, and a blob that is not a whole number of values.
    lib.image("other.jpg", {1, 0, 0});
    // Starts with a valid embedding that is then overwritten with three bytes, too few for even
    // one float.
    const auto odd = lib.image("odd.jpg", near(6, 0));
    lib.embed(odd, {1, 2, 3});
    // Listed ids, since a library query itself shows a pair as one file.
    SimilarScanRequest r;
    r.scope_key = "k";
    // odd - 1 is the id of other.jpg, the row inserted just before odd.jpg, so no other image may
    // be added between the two.
    r.scope.file_ids = std::vector<std::int64_t>{video, still, jpeg, raw, d1, d2, odd - 1, odd};
    r.scope.group_raw_pairs = raw_pairs;
    const auto status = lib.scan(r);
    ASSERT_EQ(status.state, "finished");
    // Of the eight listed files the video, d1, d2, other.jpg and odd.jpg drop out, leaving still,
    // jpeg and raw: 3. Grouping RAW pairs removes the JPEG as well: 2.
    EXPECT_EQ(status.total, raw_pairs ? 2u : 3u);
    std::set<std::set<std::int64_t>> want{};
    // The still has no match once its video is out, so the RAW and its JPEG are the only possible
    // group, and it disappears when the JPEG stays out.
    if (!raw_pairs) want.insert({jpeg, raw});
    EXPECT_EQ(lib.groups(), want);
  }
}

TEST(SimilarScan, EventsTellLoadingEveryHundredthRecordAndTheEnd) {
  SimilarLibrary lib;
  for (int i = 0; i < 250; ++i) lib.image("f" + std::to_string(i), near(i % 8, 0.001f * static_cast<float>(i)));
  const auto status = lib.scan(all_files());
  ASSERT_EQ(status.state, "finished");
  // Six is the sum of one preparing event, three matching events, one building_sets event and the
  // final one. As an ASSERT it also protects the indexing from both ends below.
  ASSERT_GE(lib.events.size(), 6u);
  const auto& e = lib.events;
  EXPECT_EQ(e[0].phase, "preparing");
  EXPECT_EQ(e[0].current, 0u);
  EXPECT_EQ(e[0].total, 250u);
  std::vector<std::uint64_t> matched;
  for (const auto& s : e)
    if (s.phase == "finding_matches") matched.push_back(s.current);
  // Progress is told at the start and after every hundred records, so 250 images give 0, 100 and
  // 200. The remaining 50 are first covered by the building_sets event, whose current is 250.
  EXPECT_EQ(matched, (std::vector<std::uint64_t>{0, 100, 200}));
  EXPECT_EQ(e[e.size() - 2].phase, "building_sets");
  EXPECT_EQ(e[e.size() - 2].current, 250u);
  EXPECT_EQ(e.back().state, "finished");
  EXPECT_FALSE(e.back().isScanning);
  EXPECT_EQ(e.back().groups, static_cast<std::uint64_t>(lib.count("SELECT COUNT(*) FROM similarity_groups")));
}

// With tilts 0, 0.05 and 0.10 the cosines are about 0.9988 for a and b, 0.9988 for b and c, but
// 0.9950 for a and c. All exceed 0.9, and b has the highest average.
TEST(SimilarScan, TheStoredGroupHasItsScoresRepresentativeAndDates) {
  SimilarLibrary lib;
  const auto a = lib.image("a", near(0, 0.00f), {.taken_date = 50});
  const auto b = lib.image("b", near(0, 0.05f), {.taken_date = 70});
  const auto c = lib.image("c", near(0, 0.10f));
  ASSERT_EQ(lib.scan(all_files()).state, "finished");
  EXPECT_EQ(lib.count("SELECT file_count FROM similarity_groups"), 3);
  // The later of the two dates that are set, 50 and 70; c is given none.
  EXPECT_EQ(lib.count("SELECT latest_taken_date FROM similarity_groups"), 70);
  // b, in the middle, is the most alike with the others: representative and kept.
  EXPECT_EQ(lib.count("SELECT representative_file_id FROM similarity_groups"), b);
  EXPECT_EQ(lib.count("SELECT file_id FROM similarity_group_items WHERE is_keep = 1"), b);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM similarity_groups WHERE min_score <= max_score AND max_score <= 1"), 1);
  (void)a, (void)c;
}

TEST(SimilarScan, ACancelDuringMatchingEndsIdleAndKeepsTheStoredScan) {
  SimilarLibrary lib;
  for (int i = 0; i < 20; ++i) lib.image("f" + std::to_string(i), near(i % 4, 0.01f * static_cast<float>(i)));
  ASSERT_EQ(lib.scan(all_files("first")).state, "finished");
  // Taken before the second scan, as the reference for what has to survive the cancel.
  const auto groups = lib.groups();

  SimilarScanHooks hooks;
  hooks.index.threads = 1;
  // Set up by hand instead of through scan(), which keeps its parts local, because the callback
  // needs to reach the cancel flag.
  ScanParts<SimilarScanStatus> parts;
  parts.running->store(true);
  run_similarity_scan(all_files("second"), parts, db::current_db_path(),
                      [&](const SimilarScanStatus& s) {
                        // Sets the flag from inside the scan's own report, so the cancel lands in
                        // the matching phase on every run without any timing.
                        if (s.phase == "finding_matches") parts.cancel->store(true);
                      },
                      hooks);
  // A cancel is not a failure: the state returns to idle, not error.
  EXPECT_EQ(parts.status->value.state, "idle");
  EXPECT_FALSE(parts.running->load());
  // A finished scan would have replaced this row, so finding it shows that the cancelled one
  // stored nothing.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM similarity_scans WHERE scope_key = 'first'"), 1);
  EXPECT_EQ(lib.groups(), groups);
}

TEST(SimilarScan, AFailedWriteOrALibrarySwitchKeepsWhatWasStored) {
  SimilarLibrary lib;
  // Four clusters on directions 0, 2, 4 and 6 with two images each. They share no component, so
  // exactly four groups of two come out.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 2; ++k) lib.image("f" + std::to_string(c * 2 + k), near(c * 2, 0.01f * static_cast<float>(k)));
  ASSERT_EQ(lib.scan(all_files("first")).state, "finished");
  ASSERT_EQ(lib.groups().size(), 4u);
  const auto groups = lib.groups();

  // The third group's insert fails.
  lib.exec("CREATE TRIGGER fail_third BEFORE INSERT ON similarity_groups "
           "WHEN (SELECT COUNT(*) FROM similarity_groups) >= 2 BEGIN SELECT RAISE(ABORT, 'injected'); END");
  testing::internal::CaptureStderr();
  auto status = lib.scan(all_files("second"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(err.find("injected"), std::string::npos) << err;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM similarity_scans WHERE scope_key = 'first'"), 1);
  // The old groups are back in full, so whatever the second scan had removed or inserted before
  // the abort was undone as a whole.
  EXPECT_EQ(lib.groups(), groups);
  // Removed so that the next scan can fail only because of the library switch.
  lib.exec("DROP TRIGGER fail_third");

  // A switch while the scan matches: the write is refused, neither library changes.
  const std::string other_path = lib.other_library("other");
  SimilarScanHooks hooks;
  // The scan was started with the default library's path; by the time it is about to write,
  // another library is current.
  hooks.before_write = [&] { lib.env().switch_to("other"); };
  testing::internal::CaptureStderr();
  status = lib.scan(all_files("third"), hooks);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.state, "error");
  EXPECT_NE(err.find("Library changed"), std::string::npos) << err;
  lib.env().switch_to("default");
  EXPECT_EQ(lib.groups(), groups);
  // Opened read-only, so the check itself can neither create nor change the file.
  auto other = sqlite::Connection::open(other_path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(other);
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(*other, "SELECT COUNT(*) FROM similarity_scans"), 0);
}

}  // namespace
}  // namespace vyx::similar
