/*
 * Runs generate_directory_thumbnails on small trees built in a temporary folder and checks both
 * the counts it answers and the files it leaves. The fixture sends the source, the output folder
 * and the size through a test transport. The JPEG tests use the decoders already in place, so real
 * pictures are encoded, shrunk and decoded again. The RAW test first swaps in a fake decoder,
 * which has to happen before the command is called. Problems with single files show up in the
 * counts, while an output folder that cannot be made fails the command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "t_cache_storage/thumbnail_env.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace vyx::cmds {
namespace {

namespace fs = std::filesystem;
using json::Value;

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Fills the bytes with a repeating ramp of 31 values from `shade`: 40 gives 40 to 70, then 40
// again. Sums above 255 wrap in the cast.
void write_jpeg(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  image::Image pic(image::Layout::rgb8, w, h);
  for (std::size_t i = 0; i < pic.bytes().size(); ++i) pic.bytes()[i] = static_cast<std::uint8_t>(shade + i % 31);
  write_bytes(p, *image::encode_jpeg(pic));
}

class DirectoryThumbnails : public ::testing::Test {
 protected:
  // The command's services, with the thumbnail decoders a test hands.
  void use_decoders(cache::ThumbnailDecoders decoders) {
    // Starts from a copy of the process's services and replaces only the thumbnail environment, so
    // the rest of the command runs as usual. Call it before run().
    Services services = Services::process();
    cache::ThumbnailEnv env;
    env.decoders = std::make_shared<const cache::ThumbnailDecoders>(std::move(decoders).completed());
    services.thumbnails = std::make_shared<const cache::ThumbnailEnv>(std::move(env));
    t_.states().manage(std::make_shared<Services>(services));
  }

  Answer run(const fs::path& dir, const fs::path& out, std::uint32_t size = 128) {
    return t_.call("generate_directory_thumbnails",
                   {{"dirPath", dir.string()}, {"outputDir", out.string()}, {"thumbnailSize", size}});
  }

  testkit::TempDir tmp_;
  TestTransport t_;
};

// The tree is flattened by stem: same-named pictures of two subfolders give one output, every
// file found counts as processed, links are not followed and other kinds fail.
TEST_F(DirectoryThumbnails, CountsEveryRegularFileAndFlattensByStem) {
  // In the first case both pictures succeed but share the stem IMG_1, so two successes leave one
  // file. The endings .JPG and .jpeg come out as .jpg.
  struct Case {
    const char* name;
    std::vector<std::string> pictures;  // JPEGs written under the tree
    std::vector<std::string> others;    // text files
    const char* answer;
    std::vector<std::string> outputs;
  } cases[] = {
      {"same stem in two folders", {"a/IMG_1.jpg", "b/c/IMG_1.JPG"}, {}, R"({"processed":2,"succeeded":2,"failed":0})",
       {"IMG_1.jpg"}},
      {"one text file", {}, {"notes.txt"}, R"({"processed":1,"succeeded":0,"failed":1})", {}},
      {"mixed", {"x.jpeg", "deep/er/y.jpg"}, {"z.txt", "deep/w.md"}, R"({"processed":4,"succeeded":2,"failed":2})",
       {"x.jpg", "y.jpg"}},
      {"empty tree", {}, {}, R"({"processed":0,"succeeded":0,"failed":0})", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither the numbered output folder nor the "x" in it exists yet, so the command has to
    // create both levels. The number keeps one case's files out of the next one's listing.
    fs::path dir = tmp_.path() / ("tree" + std::to_string(n)), out = tmp_.path() / ("out" + std::to_string(n)) / "x";
    ++n;
    fs::create_directories(dir);
    std::uint8_t shade = 0;
    // The shade grows by 40 for each picture, so two pictures of one case differ in content.
    for (const auto& p : c.pictures) write_jpeg(dir / p, 640, 480, shade += 40);
    for (const auto& p : c.others) testkit::write_file(dir / p, "not a picture");
    auto a = run(dir, out);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, c.answer);
    std::vector<std::string> names;
    // The iterator does not descend, so a picture written into a subfolder would be missed and the
    // names would differ. It throws if the folder is missing, so the empty tree must get its
    // output folder too.
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; the expected lists are written in sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.outputs);
    for (const auto& name : names) {
      auto pic = image::decode_image_file(out / name);
      ASSERT_TRUE(pic) << pic.error();
      // The longer side is brought to the requested 128 and the shape is kept: 480 * 128 / 640 =
      // 96.
      EXPECT_EQ(pic->width(), 128u);
      EXPECT_EQ(pic->height(), 96u);
    }
  }
}

TEST_F(DirectoryThumbnails, LinksAreSkippedAndAMissingTreeIsEmpty) {
  fs::path dir = tmp_.path() / "tree", outside = tmp_.path() / "outside";
  // A real picture lies behind both links, so following either one would raise the processed count
  // above 0.
  write_jpeg(outside / "far.jpg", 64, 64, 9);
  fs::create_directories(dir);
  fs::create_symlink(outside / "far.jpg", dir / "link.jpg");
  fs::create_directory_symlink(outside, dir / "linked-folder");
  EXPECT_EQ(run(dir, tmp_.path() / "out").json, R"({"processed":0,"succeeded":0,"failed":0})");
  // A source folder that does not exist gives the same answer as an empty one, not an error.
  EXPECT_EQ(run(tmp_.path() / "missing", tmp_.path() / "out2").json, R"({"processed":0,"succeeded":0,"failed":0})");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "out2")) << "the output folder is made even for no files";
}

// RAW files are rendered with brightening whatever the library's choice; a decoder failure or an
// empty result is a failed file, not a failed command.
TEST_F(DirectoryThumbnails, RawFilesAreRenderedBrightAndFailuresAreCounted) {
  // Guards `seen`, so the fake may be called from several threads at once.
  std::mutex m;
  std::vector<std::string> seen;
  cache::ThumbnailDecoders fake;
  fake.create_raw_thumbnail = [&](const fs::path& p, std::uint32_t, std::uint32_t size,
                                  const std::optional<image::RawDisplayOptions>& o) -> Result<cache::MaybeBytes> {
    std::lock_guard lock(m);
    // Each call leaves one string, for example "good.NEF:300:ok". It ends in "bad" if the options
    // are absent, are not in rendered mode, lack auto_bright or prefer the pair, so one comparison
    // at the end checks name, size and options together.
    seen.push_back(p.filename().string() + ":" + std::to_string(size) + ":" +
                   (o && o->mode == image::RawPreviewMode::rendered && o->auto_bright && !o->prefer_pair ? "ok" : "bad"));
    if (p.stem() == "broken") return fail("LibRaw said no");
    // An empty vector is a successful result without content, unlike the error above; the command
    // must count both as failed.
    if (p.stem() == "empty") return cache::MaybeBytes(std::vector<std::uint8_t>{});
    return cache::MaybeBytes(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
  };
  use_decoders(fake);
  fs::path dir = tmp_.path() / "raws", out = tmp_.path() / "out";
  for (const char* name : {"good.NEF", "broken.cr2", "empty.dng"}) testkit::write_file(dir / name, "raw");
  // 300 differs from the helper's default of 128, so the recorded size must come from this
  // request.
  auto a = run(dir, out, 300);
  EXPECT_EQ(a.json, R"({"processed":3,"succeeded":1,"failed":2})");
  // The order of the calls is not part of what is tested, so the records are sorted before
  // comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"broken.cr2:300:ok", "empty.dng:300:ok", "good.NEF:300:ok"}));
  // The decoder's bytes are written unchanged, under the source's stem with the ending .jpg.
  EXPECT_EQ(testkit::read_file(out / "good.jpg"), std::string("\xFF\xD8\xFF\xD9", 4));
  // The broken and the empty file must leave nothing behind, not even an empty output.
  EXPECT_EQ(testkit::entry_count(out), 1u);
}

TEST_F(DirectoryThumbnails, AnOutputFolderThatCannotBeMadeIsTheOnlyError) {
  // `blocker` is a regular file, so no folder can be created beneath it, whatever the rights of
  // the user running the test.
  fs::path dir = tmp_.path() / "tree", blocker = tmp_.path() / "file";
  write_jpeg(dir / "a.jpg", 32, 32, 1);
  testkit::write_file(blocker, "keep me");
  auto a = run(dir, blocker / "out");
  EXPECT_FALSE(a.ok);
  // The answer is JSON text, hence the leading quote. Only the start is compared, because the rest
  // depends on the system's wording.
  EXPECT_TRUE(a.json.starts_with("\"Failed to create thumbnail output directory: ")) << a.json;
  EXPECT_EQ(testkit::read_file(blocker), "keep me");
}

}  // namespace
}  // namespace vyx::cmds
