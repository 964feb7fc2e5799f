// Which XMP sidecars follow a media file and under which names, and the journal that carries
// them: two phases through hidden temporary names, undone entry by entry, a copy never touching
// its source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "t_cmds/fileops/xmp_journal.hpp"
#include "t_cmds/fileops/xmp_plan.hpp"
#include "t_utils/io_faults.hpp"
#include "testkit.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using fileops::DirIndexCache;

// Files of a case folder: "src/IMG_1.JPG" and so on, each holding its own name.
void sidecar_rules_put(const fs::path& root, const std::vector<std::string>& files) {
  // Every test starts from this layout, so a case lists only the files it needs.
  for (const auto& f : files) {
    fs::create_directories((root / f).parent_path());
    // The content is the path relative to root, so reading a file later tells which original its
    // bytes came from, even under a new name.
    testkit::write_file(root / f, f);
  }
  // Both folders must exist even when no listed file sits in them: pair_moves_together, for one,
  // names nothing under dst. Creating a folder that is already there does nothing.
  fs::create_directories(root / "src");
  fs::create_directories(root / "dst");
}

// Results are compared relative to the case folder because the temporary root differs from run to
// run.
std::string sidecar_rules_rel(const fs::path& root, const fs::path& p) { return fs::relative(p, root).string(); }

TEST(SidecarRules, PlansOfTransfers) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> transfers;
    // The "+" stands for keep_source, the difference between copying a shared sidecar and moving
    // one.
    std::string moves;      // "from>to" joined by " ", "+" after a kept source
    std::string conflicts;  // joined by " "
  };
  // In half_of_pair_copies_shared the CR2 stays behind and still needs IMG_1.xmp, so the JPG gets
  // a copy under its full name, IMG_1.JPG.xmp. In stem_taken_at_destination dst/IMG_2.xmp already
  // stands beside IMG_2.PNG, so the arriving JPG's sidecar becomes IMG_2.JPG.xmp.
  // existing_specific_sidecar reports a conflict though the source has no sidecar at all: the file
  // already at dst would otherwise attach itself to the new arrival. existing_target shows that a
  // blocked move stays in the plan and is also listed as a conflict.
  const std::map<std::string, Case> cases = {
      {"pair_moves_together",
       {{"src/IMG_1.CR2", "src/IMG_1.JPG", "src/IMG_1.xmp"},
        {{"src/IMG_1.CR2", "dst/IMG_1.CR2"}, {"src/IMG_1.JPG", "dst/IMG_1.JPG"}},
        "src/IMG_1.xmp>dst/IMG_1.xmp",
        ""}},
      {"half_of_pair_copies_shared",
       {{"src/IMG_1.CR2", "src/IMG_1.JPG", "src/IMG_1.xmp"}, {{"src/IMG_1.JPG", "dst/IMG_1.JPG"}},
        "src/IMG_1.xmp>dst/IMG_1.JPG.xmp+", ""}},
      {"specific_wins_over_shared",
       {{"src/IMG_1.CR2", "src/IMG_1.JPG", "src/IMG_1.JPG.xmp", "src/IMG_1.xmp"}, {{"src/IMG_1.JPG", "dst/IMG_1.JPG"}},
        "src/IMG_1.JPG.xmp>dst/IMG_1.JPG.xmp", ""}},
      {"stem_taken_at_destination",
       {{"src/IMG_1.JPG", "src/IMG_1.xmp", "dst/IMG_2.PNG", "dst/IMG_2.xmp"}, {{"src/IMG_1.JPG", "dst/IMG_2.JPG"}},
        "src/IMG_1.xmp>dst/IMG_2.JPG.xmp", ""}},
      {"existing_specific_sidecar",
       {{"src/IMG_1.JPG", "dst/IMG_2.JPG.xmp"}, {{"src/IMG_1.JPG", "dst/IMG_2.JPG"}}, "", "dst/IMG_2.JPG.xmp"}},
      {"existing_target",
       {{"src/IMG_1.JPG", "src/IMG_1.JPG.xmp", "dst/IMG_1.JPG.xmp"}, {{"src/IMG_1.JPG", "dst/IMG_1.JPG"}},
        "src/IMG_1.JPG.xmp>dst/IMG_1.JPG.xmp", "dst/IMG_1.JPG.xmp"}},
      {"extension_spelling_kept",
       {{"src/IMG_1.JPG", "src/IMG_1.XMP"}, {{"src/IMG_1.JPG", "dst/IMG_9.JPG"}}, "src/IMG_1.XMP>dst/IMG_9.XMP", ""}},
      // Names compare exactly: img_1.xmp is another file's sidecar on a case-exact disk.
      {"case_exact_names",
       {{"src/IMG_1.JPG", "src/IMG_1.xmp", "src/img_1.xmp", "src/img_1.jpg"}, {{"src/IMG_1.JPG", "dst/IMG_1.JPG"}},
        "src/IMG_1.xmp>dst/IMG_1.xmp", ""}},
      {"same_path", {{"src/IMG_1.JPG", "src/IMG_1.xmp"}, {{"src/IMG_1.JPG", "src/IMG_1.JPG"}}, "", ""}},
      {"not_media", {{"src/notes.txt", "src/notes.xmp"}, {{"src/notes.txt", "dst/notes.txt"}}, "", ""}},
  };
  testkit::TempDir tmp;
  for (const auto& [name, c] : cases) {
    const fs::path root = tmp / name;
    sidecar_rules_put(root, c.files);
    std::vector<fileops::MediaTransfer> transfers;
    for (const auto& [s, d] : c.transfers) transfers.emplace_back(root / s, root / d);
    // Made after the case's files are written and not shared between cases, so no folder listing
    // carries over.
    DirIndexCache cache;
    auto plan = fileops::find_xmp_sidecars(transfers, cache);
    // A failed plan ends the whole test, since the lines below dereference it; the later EXPECT
    // checks let the remaining cases run.
    ASSERT_TRUE(plan) << name << ": " << plan.error();
    std::string moves, conflicts;
    // The table expects at most one move and one conflict per case, so a duplicate for the pair in
    // pair_moves_together would show up as a second entry in this string.
    for (const auto& m : plan->moves)
      moves += (moves.empty() ? "" : " ") + sidecar_rules_rel(root, m.source) + ">" + sidecar_rules_rel(root, m.target) +
               (m.keep_source ? "+" : "");
    for (const auto& p : plan->conflicts) conflicts += (conflicts.empty() ? "" : " ") + sidecar_rules_rel(root, p);
    EXPECT_EQ(moves, c.moves) << name;
    EXPECT_EQ(conflicts, c.conflicts) << name;
  }
}

TEST(SidecarRules, RefusalsOfAPlan) {
  testkit::TempDir tmp;
  sidecar_rules_put(tmp.path(), {"src/IMG_1.JPG", "src/real.xmp", "src/IMG_2.JPG", "src/IMG_2.xmp"});
  // The link points at an existing regular file, so the refusal is about the link itself and not
  // about a missing or odd target.
  fs::create_symlink(tmp / "src/real.xmp", tmp / "src/IMG_1.xmp");
  DirIndexCache cache;
  auto linked = fileops::find_xmp_sidecars({{tmp / "src/IMG_1.JPG", tmp / "dst/IMG_1.JPG"}}, cache);
  ASSERT_FALSE(linked);
  // The message names the link's own path, not the real.xmp it leads to.
  EXPECT_EQ(linked.error(), "XMP sidecar is not a regular file: " + (tmp / "src/IMG_1.xmp").string());
  // Two sidecars cannot land on one name.
  auto twice = fileops::find_xmp_sidecars(
      {{tmp / "src/IMG_2.JPG", tmp / "dst/A.JPG"}, {tmp / "src/IMG_2.JPG", tmp / "dst/A.JPG"}}, cache);
  EXPECT_TRUE(twice);  // the same move once
  // These two files appear after the cache has already served plans over src; the refusal below
  // depends on the plan seeing IMG_3.xmp all the same.
  testkit::write_file(tmp / "src/IMG_3.JPG", "3");
  testkit::write_file(tmp / "src/IMG_3.xmp", "3");
  // Neither sidecar exists at dst yet, so the clash is between two moves of one plan: IMG_2.xmp
  // and IMG_3.xmp both become A.xmp. The repeated transfer above passes because its source is the
  // same too.
  auto collide = fileops::find_xmp_sidecars(
      {{tmp / "src/IMG_2.JPG", tmp / "dst/A.JPG"}, {tmp / "src/IMG_3.JPG", tmp / "dst/A.JPG"}}, cache);
  ASSERT_FALSE(collide);
  EXPECT_EQ(collide.error(), "Several XMP sidecars map to '" + (tmp / "dst/A.xmp").string() + "'");
}

TEST(SidecarRules, SidecarsOfOneFileAndTheirNewNames) {
  testkit::TempDir tmp;
  sidecar_rules_put(tmp.path(), {"src/IMG_1.CR2", "src/IMG_1.JPG", "src/IMG_1.JPG.xmp", "src/IMG_1.xmp",
                                 "src/IMG_2.JPG", "src/IMG_2.xmp"});
  DirIndexCache cache;
  auto own = fileops::xmp_sidecars_of_file(cache, tmp / "src/IMG_1.JPG");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, std::vector<fs::path>{tmp / "src/IMG_1.JPG.xmp"});  // the shared one serves IMG_1.CR2
  // The CR2 has no IMG_1.CR2.xmp, so the stem-named sidecar is its own, while the JPG's full-name
  // one is left out.
  EXPECT_EQ(*fileops::xmp_sidecars_of_file(cache, tmp / "src/IMG_1.CR2"), std::vector<fs::path>{tmp / "src/IMG_1.xmp"});
  // With no other media file of that stem, the JPG itself owns the stem-named sidecar.
  EXPECT_EQ(*fileops::xmp_sidecars_of_file(cache, tmp / "src/IMG_2.JPG"), std::vector<fs::path>{tmp / "src/IMG_2.xmp"});

  // Columns are media, sidecar, new name, new stem and the expected result. Here matching ignores
  // case, unlike in the plans: IMG_1.jpg.XMP counts as the full-name form and gives the new name
  // plus ".XMP", and img_1.AAE as the stem form, giving the new stem plus ".AAE". IMG_10.xmp
  // merely begins with IMG_1, so it gets no name.
  const std::tuple<const char*, const char*, const char*, const char*, std::optional<std::string>> names[] = {
      {"/a/IMG_1.JPG", "/a/IMG_1.jpg.XMP", "IMG_9.JPG", "IMG_9", "IMG_9.JPG.XMP"},
      {"/a/IMG_1.JPG", "/a/IMG_1.xmp", "IMG_9.JPG", "IMG_9", "IMG_9.xmp"},
      {"/a/IMG_1.HEIC", "/a/img_1.AAE", "IMG_1(1).HEIC", "IMG_1(1)", "IMG_1(1).AAE"},
      {"/a/IMG_1.JPG", "/a/IMG_10.xmp", "IMG_9.JPG", "IMG_9", std::nullopt},
  };
  for (const auto& [media, sidecar, name, stem, want] : names)
    EXPECT_EQ(fileops::sidecar_target_name(media, sidecar, name, stem), want) << sidecar;
}

// Counts the steps of one kind and fails the n-th.
struct SidecarRulesFailNth {
  std::string step;
  // Counted from 1; with 0 nothing would fail.
  int nth;
  int seen = 0;
  // The counter moves only on the named step, because && stops at a mismatch. With nth 3 the first
  // two matching calls return 0, the third EIO, and later ones 0 again, so the fault strikes once
  // and does not hit the undo that follows.
  int operator()(std::string_view s) { return s == step && ++seen == nth ? EIO : 0; }
};

bool sidecar_rules_has_tmp(const fs::path& dir) {
  // Directory iterators also list dot files, so hidden temporary names are found, in subfolders
  // too.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().ends_with(".tmp")) return true;
  return false;
}

TEST(SidecarRules, JournalUndoesEveryPhase) {
  // Failing the third step of a phase leaves two sidecars already through it, so the undo has real
  // work in both phases.
  for (const char* step : {"xmp-temp", "xmp-target"}) {
    for (bool copy : {false, true}) {
      testkit::TempDir tmp;
      // The three sidecars cover the stem form, the full-name form and an upper-case extension.
      sidecar_rules_put(tmp.path(), {"src/IMG_1.JPG", "src/IMG_1.xmp", "src/IMG_2.JPG", "src/IMG_2.JPG.xmp",
                                     "src/IMG_3.JPG", "src/IMG_3.XMP"});
      std::vector<fileops::MediaTransfer> transfers;
      for (const char* n : {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG"}) transfers.emplace_back(tmp / "src" / n, tmp / "dst" / n);
      DirIndexCache cache;
      // Held by shared pointer so that copies of the callback count on one counter; copies with
      // their own count could miss the third step.
      auto fault = std::make_shared<SidecarRulesFailNth>(SidecarRulesFailNth{step, 3});
      // Installed after the files are written, and removed at the end of each round before the
      // temporary folder goes.
      utils::ScopedIoFaults faults([fault](std::string_view s) { return (*fault)(s); });
      // The last two flags are opposites: false and true in the first round, true and false in the
      // second.
      auto done = fileops::transfer_xmp_sidecars(transfers, cache, copy, !copy);
      ASSERT_FALSE(done) << step;
      EXPECT_EQ(done.error(), "Input/output error (os error 5)");
      for (const char* n : {"IMG_1.xmp", "IMG_2.JPG.xmp", "IMG_3.XMP"}) {
        // Comparing the content, not just existence, catches a sidecar restored under another
        // one's name.
        EXPECT_EQ(testkit::read_file(tmp / "src" / n), std::string("src/") + n) << step << " " << n;
        EXPECT_FALSE(fs::exists(tmp / "dst" / n)) << step << " " << n;
      }
      EXPECT_FALSE(sidecar_rules_has_tmp(tmp.path())) << step << " copy " << copy;
    }
  }
}

TEST(SidecarRules, CopiesKeepTheirSourcesAndRefuseExistingTargets) {
  testkit::TempDir tmp;
  sidecar_rules_put(tmp.path(), {"src/IMG_1.JPG", "src/IMG_1.xmp", "src/IMG_2.JPG", "src/IMG_2.xmp", "dst/IMG_2.xmp"});
  DirIndexCache cache;
  {
    // The returned object owns the copies: leaving this block without a commit removes them.
    auto copied = fileops::copy_xmp_sidecars({tmp / "src/IMG_1.JPG", tmp / "dst/IMG_1.JPG"}, cache);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(testkit::read_file(tmp / "dst/IMG_1.xmp"), "src/IMG_1.xmp");
  }  // dropped uncommitted: undone
  EXPECT_FALSE(fs::exists(tmp / "dst/IMG_1.xmp"));
  {
    // The same copy succeeds again, so the undone target must not linger as taken in the shared
    // cache.
    auto copied = fileops::copy_xmp_sidecars({tmp / "src/IMG_1.JPG", tmp / "dst/IMG_1.JPG"}, cache);
    ASSERT_TRUE(copied);
    copied->commit(cache);
  }
  EXPECT_EQ(testkit::read_file(tmp / "dst/IMG_1.xmp"), "src/IMG_1.xmp");
  EXPECT_EQ(testkit::read_file(tmp / "src/IMG_1.xmp"), "src/IMG_1.xmp");

  // No media file with the stem IMG_2 is in dst, so the target keeps the name IMG_2.xmp and meets
  // the existing file.
  auto refused = fileops::copy_xmp_sidecars({tmp / "src/IMG_2.JPG", tmp / "dst/IMG_2.JPG"}, cache);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Destination XMP already exists: " + (tmp / "dst/IMG_2.xmp").string());
  // Its content is its own dst path, so an overwrite by the source would show here.
  EXPECT_EQ(testkit::read_file(tmp / "dst/IMG_2.xmp"), "dst/IMG_2.xmp");
  EXPECT_EQ(testkit::read_file(tmp / "src/IMG_2.xmp"), "src/IMG_2.xmp");
}

}  // namespace
}  // namespace vyx
