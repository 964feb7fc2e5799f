// File records built from real fixture files (made with ImageMagick and exiftool), read through
// exiftool-backed readers: orientation, dimensions, maker texts, lens makers, dates, the
// Motion Photo offset, and what a failed probe or an unknown kind gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "exiftool_readers.hpp"
#include "main/image_bindings.hpp"
#include "main/metadata_bindings.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "t_cmds/fileops/content_identifier.hpp"
#include "t_cmds/indexing/exif_text.hpp"
#include "t_cmds/indexing/file_record.hpp"
#include "t_utils/dates.hpp"
#include "fixture_cache.hpp"
#include "testkit.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

class FileRecord : public ::testing::Test {
 protected:
  // Made once per build folder (the files are read only).
  static void SetUpTestSuite() {
    const std::string script = testkit::source_path("tests/fixtures/indexing/make_file_records.sh").string();
    dir_ = testkit::cached_fixture("file_records", testkit::read_file(script), [&](const fs::path& d) {
      return std::system(("sh '" + script + "' '" + d.string() + "' >/dev/null 2>&1").c_str()) == 0;
    });
    made_ = !dir_.empty();
    if (!made_) return;
    // exiftool's answer for the folder, read once per build folder too (each test is a process
    // of its own, and an exiftool run over the folder costs about a CPU second).
    const fs::path tags = testkit::cached_fixture("file_record_tags", dir_.string(), [&](const fs::path& d) {
      const std::string json = testing_indexing::exiftool_json(dir_);
      if (json.empty()) return false;
      testkit::write_file(d / "tags.json", json);
      return true;
    });
    made_ = !tags.empty();
    if (made_) tags_ = testkit::read_file(tags / "tags.json");
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "ImageMagick or exiftool missing";
    indexing_->readers = testing_indexing::exiftool_readers(tags_);
  }
  void TearDown() override { indexing_->readers = {}; }
  static std::string at(const char* name) { return (dir_ / name).string(); }
  Result<db::AFile> file_info_from_path(std::int64_t folder_id, const std::string& path, std::int64_t kind) {
    return indexing::file_info_from_path(indexing_->readers, folder_id, path, kind);
  }

  std::shared_ptr<indexing::IndexingServices> indexing_ = std::make_shared<indexing::IndexingServices>();
  static fs::path dir_;
  static std::string tags_;
  static bool made_;
};
fs::path FileRecord::dir_;
std::string FileRecord::tags_;
bool FileRecord::made_ = false;

// The image module names JPEG files "JPG"; the test readers say "JPEG".
void check_fixture_table(const indexing::FileReaders& readers, const fs::path& dir, const std::string& jpeg_label) {
  auto at = [&](const char* name) { return (dir / name).string(); };
  struct Row {
    const char* file;
    std::int64_t kind;
    std::optional<std::uint32_t> width, height, orientation;
    std::optional<std::string> make, lens_make;
    std::optional<std::int64_t> motion_offset;
    std::optional<std::string> format;
  };
  using S = std::string;
  const Row rows[] = {
      {"jpeg_orient6.jpg", 1, 3000, 4000, 6, S("Canon"), {}, 0, S("JPEG")},
      {"tiff_orient6.tif", 1, 4000, 3000, 6, {}, {}, {}, S("TIFF")},
      {"plain.png", 1, 64, 48, 1, {}, {}, {}, S("PNG")},
      {"blank_make.jpg", 1, 64, 48, 1, {}, {}, 0, S("JPEG")},
      {"lens_1.jpg", 1, 64, 48, 1, {}, S("Sony"), 0, S("JPEG")},
      {"lens_2.jpg", 1, 64, 48, 1, {}, S("Canon"), 0, S("JPEG")},
      {"lens_3.jpg", 1, 64, 48, 1, {}, S("Panasonic"), 0, S("JPEG")},
      {"lens_4.jpg", 1, 64, 48, 1, {}, S("Tamron"), 0, S("JPEG")},
  };
  for (const Row& row : rows) {
    auto f = indexing::file_info_from_path(readers, 7, at(row.file), row.kind);
    ASSERT_TRUE(f) << row.file << ": " << f.error();
    EXPECT_EQ(f->width, row.width) << row.file;
    EXPECT_EQ(f->height, row.height) << row.file;
    EXPECT_EQ(f->e_orientation, row.orientation) << row.file;
    EXPECT_EQ(f->e_make, row.make) << row.file;
    EXPECT_EQ(f->e_lens_make, row.lens_make) << row.file;
    EXPECT_EQ(f->motion_photo_offset, row.motion_offset) << row.file;
    EXPECT_EQ(f->format_label, row.format == "JPEG" ? std::optional<std::string>(jpeg_label) : row.format) << row.file;
    EXPECT_EQ(f->folder_id, 7) << row.file;
    EXPECT_EQ(f->name, row.file);
    EXPECT_EQ(f->size, static_cast<std::int64_t>(fs::file_size(at(row.file)))) << row.file;
    EXPECT_FALSE(f->media_subtype) << row.file;
  }
}

TEST_F(FileRecord, FixtureTable) { check_fixture_table(indexing_->readers, dir_, "JPEG"); }

// The same table through the program's own readers.
TEST_F(FileRecord, FixtureTableWithTheProgramsReaders) {
  indexing_->readers = {};
  metadata::init_metadata_reader();
  app::bind_metadata_readers(indexing_->readers, indexing_->failures, indexing_);
  app::bind_image_readers(indexing_->readers);
  check_fixture_table(indexing_->readers, dir_, "JPG");
}

TEST_F(FileRecord, TakenDateFallsBackToTheFileTimeUnlessAnEmbeddedDateExists) {
  auto plain = file_info_from_path(1, at("nodate.jpg"), 1);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(plain->modified_at);
  EXPECT_EQ(plain->taken_date, plain->modified_at);
  EXPECT_FALSE(plain->e_date_time);

  auto dated = file_info_from_path(1, at("xmpdate.jpg"), 1);
  ASSERT_TRUE(dated) << dated.error();
  EXPECT_EQ(dated->e_date_time, "2021:06:05 10:11:12");
  EXPECT_EQ(dated->taken_date, utils::parse_date_to_timestamp("2021:06:05 10:11:12"));
  EXPECT_NE(dated->taken_date, dated->modified_at);
}

TEST_F(FileRecord, AFailedProbeFailsTheRecordAndAnUnknownKindGetsOnlyFileFacts) {
  auto video = file_info_from_path(1, at("broken.mov"), 2);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), "ffprobe failed for " + at("broken.mov") + ": Invalid data found when processing input");

  auto other = file_info_from_path(1, at("notes.txt"), 0);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->size, 10);
  EXPECT_EQ(other->name_pinyin, "notes.txt");
  EXPECT_FALSE(other->width);
  EXPECT_FALSE(other->e_orientation);
  EXPECT_FALSE(other->taken_date);
  EXPECT_FALSE(other->format_label);  // no magic bytes, and no extension table installed

  auto missing = file_info_from_path(1, at("gone.jpg"), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(FileRecord, UnboundReadersLeaveColumnsEmptyInsteadOfFailing) {
  indexing_->readers = {};
  auto video = file_info_from_path(1, at("broken.mov"), 2);
  ASSERT_TRUE(video) << video.error();
  EXPECT_FALSE(video->width);
  EXPECT_EQ(video->duration, 0);
  auto jpeg = file_info_from_path(1, at("jpeg_orient6.jpg"), 1);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_FALSE(jpeg->width);
  // The Orientation entry is still found in the head's bytes, and the offset stays unknown.
  EXPECT_EQ(jpeg->e_orientation, 6u);
  EXPECT_FALSE(jpeg->motion_photo_offset);
}

TEST(ExifText, TextRuleAndLensTable) {
  using indexing::clean_exif_text;
  EXPECT_EQ(clean_exif_text("  \"Canon\"  "), "Canon");
  EXPECT_EQ(clean_exif_text("   "), std::nullopt);
  EXPECT_EQ(clean_exif_text("Nikon \t  Z  'f'"), "Nikon Z f");
  const std::pair<const char*, std::optional<std::string>> lenses[] = {
      {"FE 24-70mm F2.8 GM", "Sony"}, {"RF 50mm F1.8 STM", "Canon"}, {"RF-S18-45mm", "Canon"},
      {"LEICA DG 12-60mm", "Panasonic"}, {"LEICA SUMMILUX", "Leica"}, {"17-28mm F/2.8 Di III RXD", "Tamron"},
      {"AF-S NIKKOR 50mm", "Nikon"}, {"  e  16mm", "Sony"}, {"Planar 50", std::nullopt}, {"FE", std::nullopt}};
  for (const auto& [model, maker] : lenses) EXPECT_EQ(indexing::lens_maker_from_model(model), maker) << model;

  indexing::ParsedExif exif;
  exif.fields[{indexing::ExifDir::exif, indexing::kTagFlash}] = {false, {}, "Fired, no return", {25}};
  exif.fields[{indexing::ExifDir::main, indexing::kTagArtist}] = {true, {std::string("A\0n\"n", 5), "e"}, "", {}};
  exif.fields[{indexing::ExifDir::exif, indexing::kTagExposureTime}] = {false, {}, "1/200  s", {0.005}};
  EXPECT_EQ(indexing::format_exif_value(exif, indexing::kTagFlash, indexing::ExifDir::exif), "Fired");
  EXPECT_EQ(indexing::format_exif_value(exif, indexing::kTagArtist, indexing::ExifDir::main), "Anne");
  EXPECT_EQ(indexing::format_exif_value(exif, indexing::kTagExposureTime, indexing::ExifDir::exif), "1/200 s");
  EXPECT_EQ(indexing::format_exif_value(exif, indexing::kTagMake, indexing::ExifDir::main), std::nullopt);
  EXPECT_EQ(indexing::exposure_time_text(0.004), "1/250 s");
  EXPECT_EQ(indexing::exposure_time_text(2.5), "2.5 s");
  EXPECT_EQ(indexing::exposure_time_text(0.0), std::nullopt);
  EXPECT_EQ(indexing::f_number_text(2.8), "f/2.8");
  EXPECT_EQ(indexing::focal_length_text(50.0), "50 mm");
}

// The orientation entry found by bytes: the first of either byte order decides, even when its
// value is out of range, and an entry needs its ten bytes inside the head.
TEST(OrientationScan, FirstEntryOfEitherOrderDecides) {
  const std::string le("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00", 10);
  const std::string be("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x08", 10);
  const std::string be_bad("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x09", 10);
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"little-endian after junk", "junk" + le, 6},
      {"big-endian", be + "tail", 8},
      {"an invalid first entry hides a later one", "x" + be_bad + le, std::nullopt},
      {"the earlier of the two orders", be + le, 8},
      {"cut one byte short", le.substr(0, 9), std::nullopt},
      {"nothing", std::string(64, '\x12'), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> b(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(indexing::scan_orientation_entry(b), c.want) << c.name;
  }
}

TEST(ContentIdentifier, MarkerFirstThenTokens) {
  const std::string uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  const std::string other(40, 'x');
  const std::string text = "junk " + other + " more ContentIdentifier" + std::string("\0\x01", 2) + uuid + " tail";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto ids = fileops::parse_content_identifier(bytes);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), uuid);
  EXPECT_TRUE(fileops::is_content_identifier(uuid));
  EXPECT_FALSE(fileops::is_content_identifier("short"));
  EXPECT_FALSE(fileops::is_content_identifier(std::string(65, 'a')));
  EXPECT_TRUE(fileops::parse_content_identifier({}).empty());
}

// Without a marker every run of 32 to 64 token characters is an identifier, wherever it stands
// among other bytes; a run of 31 is none.
TEST(ContentIdentifier, RunsAreFoundAtEveryOffset) {
  const std::string id32 = "abcdefghijklmnopqrstuvwxyz012345";
  for (std::size_t offset : {0u, 1u, 30u, 31u, 32u, 33u, 63u, 64u}) {
    for (const std::string& after : {std::string(), std::string("\xFF-x")}) {
      const std::string text = std::string(offset, '\xFE') + id32 + after;
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      EXPECT_EQ(fileops::parse_content_identifier(bytes), std::vector<std::string>{id32}) << offset << " " << after.size();
    }
    const std::string shorter = std::string(offset, '.') + id32.substr(1) + "." + id32.substr(2);
    const std::vector<std::uint8_t> none(shorter.begin(), shorter.end());
    EXPECT_TRUE(fileops::parse_content_identifier(none).empty()) << offset;
  }
}

// The identifier after a marker is looked for in 256 bytes of the text reading, where every
// malformed byte reads as U+FFFD (three bytes): 60 bad bytes leave it in reach, 80 push it out,
// and the scan of all tokens then finds it after the one before the marker.
TEST(ContentIdentifier, MarkerWindowCountsMalformedBytesAsReplacements) {
  const std::string before = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  const std::string after = "9F8E7D6C-5B4A-3921-8070-6F5E4D3C2B1A";
  const struct {
    std::size_t bad_bytes;
    std::vector<std::string> expected;
  } cases[] = {{60, {after, before}}, {80, {before, after}}};
  for (const auto& c : cases) {
    const std::string text = before + " ContentIdentifier" + std::string(c.bad_bytes, '\xFF') + after + " tail";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(fileops::parse_content_identifier(bytes), c.expected) << c.bad_bytes << " malformed bytes";
  }
}

}  // namespace
}  // namespace vyx
