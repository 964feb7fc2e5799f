// Delete plans over real scans, confirmed through the real deletion into the test's trash: the
// token byte for byte, the selectors and the pair rules, and the checks that keep a group from
// losing its last file with the group's content when files changed since the scan.
#include <gtest/gtest.h>

#include <cstdio>

#include "copy_library.hpp"
#include "t_dedup/delete_plan.hpp"
#include "t_dedup/review.hpp"

namespace vyx::dedup {
namespace {

using fileops::trashed;
using test::CopyLibrary;
namespace fs = std::filesystem;

// The token as an independent script builds it: Python's struct.pack for the bytes, b3sum for
// the digest. `parts` are (tag, id, size, path), the tag 0 for an item and 1 for its companion.
std::string reference_token(bool raw_pairs, const std::vector<std::tuple<int, std::int64_t, std::int64_t, std::string>>& parts) {
  std::string list = "[";
  for (const auto& [tag, id, size, path] : parts)
    list += fmt::format("({}, {}, {}, '{}'),", tag, id, size, path);  // test paths hold no quote
  list += "]";
  const std::string script = fmt::format(
      "import struct, subprocess, sys\n"
      "out = bytes([{}])\n"
      "for tag, i, size, path in {}:\n"
      "    digest = subprocess.run(['b3sum', '--raw'], input=path.encode(), capture_output=True, check=True).stdout\n"
      "    out += bytes([tag]) + struct.pack('<qq', i, size) + digest\n"
      "sys.stdout.write(subprocess.run(['b3sum', '--no-names'], input=out, capture_output=True, check=True).stdout.decode().strip())\n",
      raw_pairs ? 1 : 0, list);
  // A folder of this call's own: the tests run side by side.
  const testkit::TempDir tmp;
  const std::string file = (tmp.path() / "token.py").string();
  testkit::write_file(file, script);
  std::string out;
  // The system interpreter: a version manager's shim costs seconds per start.
  if (FILE* p = ::popen(("/usr/bin/python3 " + file).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class DeletePlans : public CopyLibrary {
 protected:
  static DedupDeleteRequest all(bool raw_pairs = false) {
    DedupDeleteRequest r;
    r.delete_all = true;
    r.group_raw_pairs = raw_pairs;
    return r;
  }
  static DedupDeleteRequest files(std::vector<std::int64_t> ids, bool raw_pairs = false) {
    DedupDeleteRequest r;
    r.file_ids = std::move(ids);
    r.group_raw_pairs = raw_pairs;
    return r;
  }
  Result<DedupDeleteResult> send(DedupDeleteRequest r) {
    return dedup_delete_blocking(run(steps_, r.permanently), r);
  }
  DedupDeletePreview preview(DedupDeleteRequest r, std::uint64_t* unplanned = nullptr) {
    r.preview = true;
    auto a = send(r);
    EXPECT_TRUE(a && a->preview) << (a ? "no preview" : a.error());
    if (!a || !a->preview) return {};
    if (unplanned) *unplanned = a->failedCount;
    return *a->preview;
  }
  // Previews, then confirms with the preview's token.
  Result<DedupDeleteResult> confirm(DedupDeleteRequest r) {
    r.plan_token = preview(r).token;
    r.preview = false;
    return send(r);
  }
  std::string path(std::int64_t id) { return path_of(id).string(); }
  std::int64_t size(std::int64_t id) { return value("SELECT size FROM afiles WHERE id = " + std::to_string(id)); }

  const platform::FileSteps steps_;
};

TEST_F(DeletePlans, TheTokenIsTheDigestOfWhatWouldGo) {
  // Identical Live Photos: the copy's still is planned, its protected video is its companion.
  const auto v1 = copy("IMG_1.MOV", "video"), s1 = copy("IMG_1.HEIC", "still", "live_photo", v1);
  const auto v2 = copy("b/IMG_1.MOV", "video"), s2 = copy("b/IMG_1.HEIC", "still", "live_photo", v2);
  const auto c1 = copy("c1.jpg", "plain copy"), c2 = copy("b/c1.jpg", "plain copy");
  (void)s1;
  (void)c1;
  scan();
  auto p = preview(all());
  EXPECT_EQ(p.itemCount, 2u);
  EXPECT_EQ(p.fileCount, 3u);
  EXPECT_EQ(p.rawCompanionCount, 0u);
  EXPECT_EQ(p.bytes, size(s2) + size(v2) + size(c2));
  EXPECT_EQ(p.previewFileIds, (std::vector<std::int64_t>{s2, c2}));
  EXPECT_EQ(p.token, reference_token(false, {{0, s2, size(s2), path(s2)}, {1, v2, size(v2), path(v2)},
                                              {0, c2, size(c2), path(c2)}}));

  // Nothing planned: the digest of the flag byte alone.
  DedupDeleteRequest none;
  none.group_ids = std::vector<std::int64_t>{group_of(c1)};
  EXPECT_EQ(preview(none).token, reference_token(false, {}));
  none.group_raw_pairs = true;
  EXPECT_EQ(preview(none).token, reference_token(true, {}));
}

TEST_F(DeletePlans, ARawPairUnderBothFlags) {
  const auto j1 = copy("IMG_2.JPG", "jpeg"), r1 = copy("IMG_2.CR2", "raw", "raw_jpeg_pair", j1);
  const auto j2 = copy("b/IMG_2.JPG", "jpeg"), r2 = copy("b/IMG_2.CR2", "raw", "raw_jpeg_pair", j2);
  (void)r1;
  scan(true);
  auto grouped = preview(all(true));
  EXPECT_EQ(grouped.itemCount, 1u);
  EXPECT_EQ(grouped.rawCompanionCount, 1u);
  EXPECT_EQ(grouped.token, reference_token(true, {{0, r2, size(r2), path(r2)}, {1, j2, size(j2), path(j2)}}));

  // A token of the other flag is refused, and nothing goes.
  auto other = all(false);
  other.plan_token = grouped.token;
  EXPECT_EQ(send(other).error(), kPlanChanged);
  EXPECT_TRUE(row(r2) && row(j2));

  // Not grouped: both halves are ordinary copies, no JPEG is added as a companion.
  scan(false);
  auto single = preview(all(false));
  EXPECT_EQ(single.itemCount, 2u);
  EXPECT_EQ(single.rawCompanionCount, 0u);
  EXPECT_EQ(single.fileCount, 2u);
  EXPECT_EQ(single.token, reference_token(false, {{0, j2, size(j2), path(j2)}, {0, r2, size(r2), path(r2)}}));
}

TEST_F(DeletePlans, SelectorsAndRefusals) {
  std::vector<std::int64_t> copies;
  for (int i = 0; i < 7; ++i) copies.push_back(copy("c" + std::to_string(i) + ".jpg", "seven copies"));
  const auto v1 = copy("l1.mov", "video"), s1 = copy("l1.heic", "still", "live_photo", v1);
  const auto v2 = copy("l2.mov", "video"), s2 = copy("l2.heic", "still", "live_photo", v2);
  const auto plain_still = copy("l3.heic", "still");
  scan();
  const auto stills = group_of(s1);
  ASSERT_EQ(group_of(plain_still), stills);

  // A similar group's request is checked before anything is read.
  DedupDeleteRequest similar;
  similar.similar_group_id = 1;
  similar.delete_all = true;
  EXPECT_EQ(send(similar).error(), kInvalidSimilarRequest);
  similar.delete_all = false;
  similar.group_ids = std::vector<std::int64_t>{};
  EXPECT_EQ(send(similar).error(), kInvalidSimilarRequest);
  similar.group_ids.reset();
  EXPECT_EQ(send(similar).error(), kMissingSimilarFileIds);

  // At most five preview ids, the smallest; the kept copy is never planned.
  auto p = preview(all());
  EXPECT_EQ(p.previewFileIds, (std::vector<std::int64_t>{copies[1], copies[2], copies[3], copies[4], copies[5]}));
  EXPECT_EQ(p.itemCount, 6u + 2u);  // six copies, the second Live Photo and the plain still

  // A repeated id is planned once; a kept file asked for is unplanned.
  std::uint64_t unplanned = 0;
  p = preview(files({copies[2], copies[2], copies[0]}), &unplanned);
  EXPECT_EQ(p.itemCount, 1u);
  EXPECT_EQ(unplanned, 0u);  // the kept file is no selected item at all

  // The still beside a plain keep is no copy of a whole pair: dropped and counted.
  // (A scan never keeps it; the keep rules could.)
  sql("UPDATE duplicate_group_items SET is_keep = (file_id = " + std::to_string(plain_still) + ") WHERE group_id = " +
      std::to_string(stills));
  p = preview(files({s1, s2}), &unplanned);
  EXPECT_EQ(p.itemCount, 0u);
  EXPECT_EQ(unplanned, 2u);
  ASSERT_TRUE(set_dedup_keep(stills, s1, false));
  p = preview(files({s2}), &unplanned);
  EXPECT_EQ(p.itemCount, 1u);
  EXPECT_EQ(p.fileCount, 2u);  // with its video
  EXPECT_EQ(p.bytes, size(s2) + size(v2));

  // Confirmed with `permanently` flipped: accepted (not in the token), deleted for good.
  auto r = files({s2});
  r.plan_token = p.token;
  r.permanently = true;
  auto done = send(r);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->deletedFileIds, (std::vector<std::int64_t>{s2, v2}));
  EXPECT_EQ(done->deletedCount, 1u);
  EXPECT_EQ(done->affectedFolderPaths, (std::vector<std::string>{dir().string()}));
  EXPECT_FALSE(fs::exists(dir() / "l2.heic") || fs::exists(dir() / "l2.mov"));
  EXPECT_TRUE(trashed(dir() / "l2.heic").empty());

  // Every copy at once: deleted ids are not listed, the count is; emptied groups go.
  auto everything = confirm(all());
  ASSERT_TRUE(everything) << everything.error();
  EXPECT_TRUE(everything->deletedFileIds.empty());
  EXPECT_EQ(everything->deletedCount, 7u);  // six copies and the plain still
  EXPECT_EQ(everything->failedCount, 0u);
  EXPECT_FALSE(trashed(dir() / "c6.jpg").empty());
  // The groups keep their kept files, so none is listed any more.
  EXPECT_EQ(value("SELECT COUNT(*) FROM duplicate_group_items WHERE is_keep = 0"), 0);
  EXPECT_TRUE(list_dedup_groups({1, 0, "", "", false})->empty());
  EXPECT_TRUE(fs::exists(dir() / "c0.jpg") && fs::exists(dir() / "l1.heic") && fs::exists(dir() / "l1.mov"));

  // An empty plan confirms with the cleanup alone; a cleanup failure is counted, not fatal.
  sql("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('gone', 1, 2, 2, 1)");
  DedupDeleteRequest nothing;
  auto empty = confirm(nothing);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->deletedCount, 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM duplicate_groups WHERE hash = 'gone'"), 0);
  sql("INSERT INTO duplicate_groups (hash, file_size, file_count, total_size, updated_at) VALUES ('gone', 1, 2, 2, 1);"
      "CREATE TRIGGER no_cleanup BEFORE DELETE ON duplicate_groups BEGIN SELECT RAISE(ABORT, 'kept by a trigger'); END");
  empty = confirm(nothing);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->errors, (std::vector<std::string>{"Failed to clean up empty duplicate groups: kept by a trigger"}));
  EXPECT_EQ(empty->failedCount, 1u);
}

TEST_F(DeletePlans, AnEngineRefusalDeletesNothing) {
  const auto v1 = copy("l1.mov", "video"), s1 = copy("l1.heic", "still", "live_photo", v1);
  const auto v2 = copy("l2.mov", "video"), s2 = copy("l2.heic", "still", "live_photo", v2);
  const auto c1 = copy("c1", "copy"), c2 = copy("c2", "copy");
  (void)s1;
  (void)c1;
  scan();
  auto r = all();
  r.plan_token = preview(r).token;
  fs::remove(dir() / "l2.mov");  // the companion cannot be read any more
  EXPECT_EQ(send(r).error(), "original_unavailable: " + path(v2));
  EXPECT_TRUE(fs::exists(dir() / "l2.heic") && fs::exists(dir() / "c2"));
  EXPECT_TRUE(row(s2) && row(c2));
}

// Files changed outside since the scan: each case on a fresh library of two groups, its copies
// confirmed through the real deletion. Whatever happened, each group keeps a file with its
// content, and only files still holding it went.
TEST_F(DeletePlans, FilesChangedSinceTheScanNeverTakeTheLastCopy) {
  struct Case {
    const char* name;
    std::function<void(CopyLibrary&, std::int64_t keep, std::int64_t copy)> change;  // after the preview
    bool refused;                 // the first confirmation answers kPlanChanged
    std::uint64_t planned_after;  // the next preview's items of the changed group
  };
  const std::vector<Case> cases = {
      {"a copy edited in place, its size and time put back",
       [](CopyLibrary& l, std::int64_t, std::int64_t copy) { l.edit_in_place(copy, "EDITED-CONTENT"); }, true, 1},
      {"the kept file deleted outside, its row left",
       [](CopyLibrary& l, std::int64_t keep, std::int64_t) { fs::remove(l.path_of(keep)); }, true, 0},
      {"the kept file replaced by other content of its size",
       [](CopyLibrary& l, std::int64_t keep, std::int64_t) {
         const auto p = l.path_of(keep);
         testkit::write_file(p, "OTHER-CONTENT!");
         const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), later, 0);
       },
       true, 0},
      {"the kept file edited in place, its size and time put back",
       [](CopyLibrary& l, std::int64_t keep, std::int64_t) { l.edit_in_place(keep, "EDITED-CONTENT"); }, true, 0},
      {"a copy's file missing",
       [](CopyLibrary& l, std::int64_t, std::int64_t copy) { fs::remove(l.path_of(copy)); }, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto keep = copy("a/photo.jpg", "GROUP-CONTENT!"), changed = copy("b/photo.jpg", "GROUP-CONTENT!");
    const auto third = copy("c/photo.jpg", "GROUP-CONTENT!");
    const auto other_keep = copy("a/other.jpg", "other group"), other = copy("b/other.jpg", "other group");
    (void)other_keep;
    scan();
    ASSERT_EQ(keep_of(group_of(changed)), keep);

    auto r = all();
    r.plan_token = preview(r).token;
    c.change(*this, keep, changed);
    auto first = send(r);
    if (c.refused) {
      EXPECT_EQ(first.error(), kPlanChanged);
      EXPECT_TRUE(row(third) && row(other));
    }
    // The next preview plans only what still holds the group's content beside a sound keep.
    std::uint64_t unplanned = 0;
    auto next = preview(all(), &unplanned);
    const bool keep_sound = fs::exists(path_of(keep)) && testkit::read_file(path_of(keep)) == "GROUP-CONTENT!";
    EXPECT_EQ(next.itemCount, (keep_sound ? c.planned_after : 0) + 1) << "the other group's copy stays planned";
    if (!keep_sound) {
      EXPECT_EQ(unplanned, 2u);
    }
    auto done = confirm(all());
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(row(other));
    EXPECT_FALSE(trashed(path_of(keep).parent_path().parent_path() / "b/other.jpg").empty());
    // At least one file with the group's content is left, and nothing else of it went.
    auto left = contents_on_disk();
    EXPECT_GE(left.count("GROUP-CONTENT!"), 1u);
    EXPECT_EQ(left.count("other group"), 1u);
    if (c.name == cases[0].name) {
      // The confirmation stored what it read, so the next preview already left the copy out.
      EXPECT_EQ(value("SELECT COUNT(*) FROM file_hashes WHERE file_id = " + std::to_string(changed) +
                      " AND hash = (SELECT hash FROM file_hashes WHERE file_id = " + std::to_string(keep) + ")"),
                0);
      EXPECT_EQ(testkit::read_file(path_of(changed)), "EDITED-CONTENT");
      EXPECT_TRUE(row(changed));
      EXPECT_FALSE(row(third));
    }
  }
}

}  // namespace
}  // namespace vyx::dedup
