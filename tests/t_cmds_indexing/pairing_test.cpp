// Media pairs: Live Photo stills and QuickTime videos (made with ffmpeg and exiftool, compared by
// their content identifiers) and RAW+JPEG pairs after an indexing run and on their own, the
// grouping switch for the whole library, and a pairing that meets another connection's commit
// between its reads and its write.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "index_job_fixture.hpp"
#include "live_photo.hpp"
#include "t_cmds/indexing/install.hpp"
#include "t_cmds/indexing/live_photo_pairing.hpp"
#include "t_cmds/indexing/raw_jpeg_pairing.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/sync_triggers.hpp"
#include "t_utils/text.hpp"
#include "t_video/media_probe.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using testing_indexing::IndexJobFixture;
using namespace std::chrono_literals;

constexpr const char* kX = "1F2E3D4C-5B6A-4789-8A9B-0C1D2E3F4A5B";
constexpr const char* kY = "9A8B7C6D-5E4F-4321-8765-0FEDCBA98765";

// A QuickTime file carrying the identifier ("mov"), or a JPEG whose comment names it ("jpg");
// each made once and kept in the fixture cache.
fs::path live_fixture(const std::string& kind, const std::string& id) {
  return testkit::live_photo_part(kind, id);
}

class Pairing : public IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    indexing::FileReaders readers;
    readers.probe_media_blocking = [](const std::string& path) -> Result<indexing::VideoProbe> {
      ++probes_;
      VYX_TRY(video::MediaProbeSummary s, video::probe_media_blocking(path));
      indexing::VideoProbe p;
      p.content_identifier = s.content_identifier;
      return p;
    };
    indexing_->readers = readers;
    utils::background_sync().set_raw_jpeg_pairing_enabled(true);
  }
  void TearDown() override {
    indexing::set_live_photo_pairing_hook({});
    IndexJobFixture::TearDown();
  }
  // A file of the album: a Live Photo part carrying `id`, or a few bytes without one.
  void place(const std::string& rel, const std::string& id = "") {
    fs::create_directories((root_ / rel).parent_path());
    if (id.empty()) return put(rel, "bytes of " + rel);
    const bool movie = rel.ends_with(".mov") || rel.ends_with(".MOV");
    fs::copy_file(live_fixture(movie ? "mov" : "jpg", id), root_ / rel, fs::copy_options::overwrite_existing);
  }
  std::int64_t id_of(const std::string& rel) {
    const fs::path p = root_ / rel;
    return scalar("SELECT a.id FROM afiles a JOIN afolders f ON f.id = a.folder_id WHERE f.path = ?1 AND a.name = ?2",
                  p.parent_path().string(), p.filename().string());
  }
  std::int64_t folder_of(const std::string& rel) {
    return scalar("SELECT id FROM afolders WHERE path = ?1", (rel.empty() ? root_ : root_ / rel).string());
  }
  // "<subtype> <partner name>", or "-" for a row that carries no pair.
  std::string pair_of(const std::string& rel) {
    const std::int64_t id = id_of(rel);
    const std::string subtype = text("SELECT media_subtype FROM afiles WHERE id = ?1", id);
    const std::string partner =
        text("SELECT p.name FROM afiles a JOIN afiles p ON p.id = a.live_photo_video_id WHERE a.id = ?1", id);
    return subtype == "<null>" && partner == "<null>" ? "-" : subtype + " " + partner;
  }
  std::string pairs_snapshot() {
    return text("SELECT group_concat(id || ':' || IFNULL(media_subtype, '') || ':' || IFNULL(live_photo_video_id, ''), "
                "',') FROM (SELECT * FROM afiles ORDER BY id)");
  }
  void run_index(bool group_pairs = true) {
    ASSERT_TRUE(index(album_, nullptr, group_pairs).ok);
    // A run probes every video with ffprobe; beside other tests on a loaded machine (and under
    // the sanitizers) that can take minutes. The wait ends as soon as the run does.
    finished(++runs_, 240s);
  }
  cmds::Answer reconcile(const std::string& library, bool enabled) {
    return call("reconcile_raw_jpeg_pairs", {{"libraryId", library}, {"enabled", enabled}});
  }

  static inline std::atomic<int> probes_{0};
  std::size_t runs_ = 0;
};

TEST_F(Pairing, LivePhotosAfterAnIndexRun) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, identifier
    std::map<std::string, std::string> pairs;                // file -> its pair after the run
  };
  const std::map<std::string, Case> cases = {
      {"heic", {{{"IMG_0001.HEIC", kX}, {"IMG_0001.MOV", kX}}, {{"IMG_0001.HEIC", "live_photo IMG_0001.MOV"}, {"IMG_0001.MOV", "-"}}}},
      {"hevc",
       {{{"IMG_0001.JPG", kX}, {"IMG_0001.MOV", kX}, {"IMG_0001_HEVC.MOV", kX}},
        {{"IMG_0001.JPG", "live_photo IMG_0001.MOV"}}}},
      {"other_id", {{{"IMG_0001.JPG", kX}, {"IMG_0001.MOV", kY}}, {{"IMG_0001.JPG", "-"}}}},
      {"case", {{{"img_0001.heic", kX}, {"IMG_0001.mov", kX}}, {{"img_0001.heic", "live_photo IMG_0001.mov"}}}},
      {"movies_only", {{{"a.mov", kX}, {"b.MOV", kY}}, {{"a.mov", "-"}, {"b.MOV", "-"}}}},
      {"no_identifier", {{{"IMG_0001.JPG", ""}, {"IMG_0001.MOV", kX}}, {{"IMG_0001.JPG", "-"}}}},
  };
  for (const auto& [folder, c] : cases)
    for (const auto& [name, id] : c.files) place(folder + "/" + name, id);
  // Two videos of one stem and identifier: the lower id wins, whichever the walk met first.
  for (const char* name : {"IMG_0001.JPG", "IMG_0001.MOV", "img_0001.mov"}) place(std::string("twins/") + name, kX);
  album_ = add_album(root_);
  run_index();

  for (const auto& [folder, c] : cases)
    for (const auto& [name, want] : c.pairs) EXPECT_EQ(pair_of(folder + "/" + name), want) << folder << "/" << name;
  const std::string lower = id_of("twins/IMG_0001.MOV") < id_of("twins/img_0001.mov") ? "IMG_0001.MOV" : "img_0001.mov";
  EXPECT_EQ(pair_of("twins/IMG_0001.JPG"), "live_photo " + lower);

  // Videos gone from disk: the still pairs with what is left, or with nothing.
  fs::remove(root_ / "heic/IMG_0001.MOV");
  fs::remove(root_ / "hevc/IMG_0001.MOV");
  run_index();
  EXPECT_EQ(pair_of("heic/IMG_0001.HEIC"), "-");
  EXPECT_EQ(pair_of("hevc/IMG_0001.JPG"), "live_photo IMG_0001_HEVC.MOV");
  EXPECT_EQ(scalar("SELECT merged_count FROM albums WHERE id = ?1", album_), 3);
}

TEST_F(Pairing, LivePhotoPairingSurvivesACommitBetweenReadAndWrite) {
  place("IMG_0001.HEIC", kX);
  place("IMG_0001.MOV", kX);
  album_ = add_album(root_);
  run_index();
  // Forget the pair and the identifiers, so the pairing probes and reads again.
  exec("UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL, content_identifier = NULL");
  indexing::set_live_photo_pairing_hook([&] { exec("UPDATE afiles SET rating = 3 WHERE name = 'IMG_0001.MOV'"); });
  probes_ = 0;
  auto paired = indexing::pair_live_photos(indexing_->readers, folder_of(""), {"IMG_0001.HEIC", "IMG_0001.MOV"}, false);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(*paired, 1);
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(pair_of("IMG_0001.HEIC"), "live_photo IMG_0001.MOV");
  EXPECT_EQ(scalar("SELECT rating FROM afiles WHERE name = 'IMG_0001.MOV'"), 3);
  EXPECT_EQ(text("SELECT content_identifier FROM afiles WHERE name = 'IMG_0001.MOV'"), kX);

  // An album that does not show videos keeps no Live Photo pair.
  exec("UPDATE albums SET file_types = 1");
  ASSERT_TRUE(indexing::pair_live_photos(indexing_->readers, folder_of(""), {"IMG_0001.HEIC"}, false));
  EXPECT_EQ(pair_of("IMG_0001.HEIC"), "-");
}

TEST(LivePhotoNames, MatchByStemAndHevcSuffix) {
  using M = indexing::LivePhotoNameMatch;
  const std::tuple<const char*, const char*, M> cases[] = {
      {"/p/IMG_1.HEIC", "/p/IMG_1.MOV", M::same_stem}, {"/p/IMG_1.HEIC", "/p/img_1_hevc.mov", M::hevc},
      {"/p/IMG_1.JPG", "/p/IMG_1.MP4", M::none},       {"/p/IMG_1.JPG", "/p/IMG_12.MOV", M::none},
      {"/p/IMG_1.JPG", "/p/.mov", M::none},            {"/p/IMG_1_HEVC.JPG", "/p/IMG_1_HEVC.mov", M::same_stem},
  };
  for (const auto& [image, movie, want] : cases)
    EXPECT_EQ(indexing::match_live_photo_video_name(image, movie), want) << image << " " << movie;
  EXPECT_EQ(indexing::live_photo_candidate_key(std::string("  AbC ")), "abc");
  EXPECT_FALSE(indexing::live_photo_candidate_key(std::string("   ")));
}

TEST_F(Pairing, CheckLivePhotoVideoProbesTheCandidate) {
  place("IMG_1.HEIC", kX);
  place("IMG_1_HEVC.MOV", kX);
  place("IMG_1.MOV", kY);
  const std::vector<std::string> paths = {(root_ / "IMG_1.HEIC").string(), (root_ / "IMG_1_HEVC.MOV").string(),
                                          (root_ / "IMG_1.MOV").string()};
  EXPECT_EQ(indexing::check_live_photo_video(indexing_->readers, paths, 1, 0, {utils::ascii_lower(kX)}), 1);
  EXPECT_EQ(indexing::check_live_photo_video(indexing_->readers, paths, 2, 0, {kX}), std::nullopt);
  EXPECT_EQ(indexing::check_live_photo_video(indexing_->readers, paths, 2, 0, {kX, kY}), 0);
}

TEST_F(Pairing, RawJpegPairsAfterAnIndexRunAndOnTheirOwn) {
  const std::map<std::string, std::pair<std::vector<std::string>, std::map<std::string, std::string>>> cases = {
      {"pair", {{"IMG_1.CR2", "IMG_1.JPG"}, {{"IMG_1.CR2", "raw_jpeg_pair IMG_1.JPG"}, {"IMG_1.JPG", "-"}}}},
      {"two_companions", {{"IMG_1.CR2", "IMG_1.JPG", "IMG_1.HEIC"}, {{"IMG_1.CR2", "-"}}}},
      {"two_raws", {{"IMG_1.CR2", "IMG_1.NEF", "IMG_1.JPG"}, {{"IMG_1.CR2", "-"}, {"IMG_1.NEF", "-"}}}},
      {"case", {{"img_1.cr2", "IMG_1.JPG"}, {{"img_1.cr2", "raw_jpeg_pair IMG_1.JPG"}}}},
      {"other_stem", {{"IMG_1.DNG", "IMG_2.JPG"}, {{"IMG_1.DNG", "-"}}}},
  };
  for (const auto& [folder, c] : cases)
    for (const std::string& name : c.first) place(folder + "/" + name);
  place("hidden/IMG_1.CR2");
  place("hidden/IMG_1.JPG");
  place("live/IMG_1.CR2");
  place("live/IMG_1.JPG");
  album_ = add_album(root_);
  run_index();
  for (const auto& [folder, c] : cases)
    for (const auto& [name, want] : c.second) EXPECT_EQ(pair_of(folder + "/" + name), want) << folder << "/" << name;

  // A companion marked "live_photo", or hidden by the small-image filter, pairs no more.
  exec("UPDATE afiles SET media_subtype = 'live_photo' WHERE id = ?1", id_of("live/IMG_1.JPG"));
  exec("UPDATE afiles SET width = 10, height = 10 WHERE id = ?1", id_of("hidden/IMG_1.JPG"));
  exec("UPDATE albums SET small_image_filter = 160");
  for (const char* folder : {"live", "hidden"}) {
    ASSERT_EQ(pair_of(std::string(folder) + "/IMG_1.CR2"), "raw_jpeg_pair IMG_1.JPG");
    auto changed = indexing::pair_raw_jpeg(folder_of(folder));
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 1) << folder;
    EXPECT_EQ(pair_of(std::string(folder) + "/IMG_1.CR2"), "-") << folder;
    EXPECT_EQ(*indexing::pair_raw_jpeg(folder_of(folder)), 0) << folder;
  }
  // With grouping off the run dissolves every pair of the album.
  utils::background_sync().set_raw_jpeg_pairing_enabled(false);
  run_index(true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE media_subtype = 'raw_jpeg_pair'"), 0);
}

TEST_F(Pairing, ReconcileSwitchesGroupingForTheLibrary) {
  place("a/IMG_1.CR2");
  place("a/IMG_1.JPG");
  place("b/DSC_2.NEF");
  place("b/DSC_2.HEIC");
  album_ = add_album(root_);
  run_index();
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE media_subtype = 'raw_jpeg_pair'"), 2);
  const std::string library = *config::load_current_library_id();
  const std::string before = pairs_snapshot();

  auto foreign = reconcile("another-library", false);
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.json, "\"Library changed\"");
  EXPECT_EQ(pairs_snapshot(), before);

  ASSERT_TRUE(reconcile(library, false).ok);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM afiles WHERE media_subtype = 'raw_jpeg_pair'"), 0);
  EXPECT_EQ(utils::background_sync().raw_jpeg_pairing_enabled(), false);
  ASSERT_TRUE(reconcile(library, true).ok);
  EXPECT_EQ(pairs_snapshot(), before);
  ASSERT_TRUE(reconcile(library, true).ok);
  EXPECT_EQ(pairs_snapshot(), before);
  // The folder sync's pairing now pairs for real, under the same setting.
  indexing::install_indexing(indexing_, [](std::string_view, std::string) {});
  exec("UPDATE afiles SET media_subtype = NULL, live_photo_video_id = NULL");
  auto synced = utils::sync_raw_jpeg_pairing(folder_of("a"), false);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(pair_of("a/IMG_1.CR2"), "raw_jpeg_pair IMG_1.JPG");
}

TEST_F(Pairing, TheSummaryLineEndsEveryRun) {
  place("IMG_0001.HEIC", kX);
  place("IMG_0001.MOV", kX);
  place("notes.txt");
  album_ = add_album(root_);
  // The thumbnail workers answer false here, so no file counts as processed.
  ::testing::internal::CaptureStdout();
  run_index();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::regex line(fmt::format("\\[scan\\] album={} folder='{}' files=0 skipped=1 merged=1 failed=0 time=[0-9]+\\.[0-9]s\n",
                                    album_, root_.string()));
  EXPECT_TRUE(std::regex_search(out, line)) << out;
}

}  // namespace
}  // namespace vyx
