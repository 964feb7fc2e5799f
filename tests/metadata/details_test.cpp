// The metadata panel's request registry (with a fake clock) and its details over JPEGs made
// at test time: one read for every section, the refresh key, a file changed while read, the
// sidecar rules, the section filter and the cache's eviction.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "metadata/details/details.hpp"
#include "metadata/details/requests.hpp"
#include "metadata/embedded/read_hooks.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "metadata/files/sidecars.hpp"
#include "testkit.hpp"

namespace vyx::metadata {
namespace {

namespace fs = std::filesystem;

TEST(MetadataRequests, TokensLimitsSweepAndCancel) {
  FakeClock clock;
  MetadataRequestRegistry r(clock);
  EXPECT_EQ(r.gate("").error(), kInvalidRequestToken);
  EXPECT_EQ(r.gate(std::string(129, 'a')).error(), kInvalidRequestToken);
  ASSERT_TRUE(r.gate(std::string(128, 'a')));
  for (int i = 1; i < 1024; ++i) ASSERT_TRUE(r.gate("req-" + std::to_string(i))) << i;
  EXPECT_EQ(r.size(), 1024u);
  EXPECT_EQ(r.gate("new").error(), kTooManyRequests);
  EXPECT_TRUE(r.gate("req-7"));  // a known one still passes

  // A held entry survives the sweep; the others go after 300 seconds.
  auto held = r.gate("req-9");
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(r.gate("new").error(), kTooManyRequests);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(r.gate("new"));
  EXPECT_EQ(r.size(), 2u);

  // Cancelling first registers the identifier cancelled; the request then stops at once.
  ASSERT_TRUE(r.cancel({"early"}));
  EXPECT_TRUE((*r.gate("early"))->cancelled);
  r.release("early");
  EXPECT_FALSE((*r.gate("early"))->cancelled);

  std::vector<std::string> ids;
  for (int i = 0; i < 33; ++i) ids.push_back("c" + std::to_string(i));
  const std::size_t before = r.size();
  EXPECT_EQ(r.cancel(ids).error(), kTooManyCancelTokens);
  EXPECT_EQ(r.size(), before);
  ids.pop_back();
  ASSERT_TRUE(r.cancel(ids));
  EXPECT_TRUE((*r.gate("c31"))->cancelled);
  // The first refusal ends the command; the identifiers before it are cancelled.
  EXPECT_EQ(r.cancel({"c40", "", "c41"}).error(), kInvalidRequestToken);
  EXPECT_TRUE((*r.gate("c40"))->cancelled);
  EXPECT_FALSE((*r.gate("c41"))->cancelled);
}

int sh(const std::string& command) { return std::system(command.c_str()); }

class Details : public ::testing::Test {
 public:
  void SetUp() override {
    clear_details_cache();
    photo_ = dir_ / "IMG_1.jpg";
    ASSERT_EQ(sh("convert -size 32x24 gradient:red-blue '" + photo_.string() + "' && exiftool -q -q -overwrite_original "
                 "-EXIF:Artist=Ann -EXIF:Flash=Fired -EXIF:WhiteBalance=Manual -GPSImgDirection=90 -GPSImgDirectionRef=T "
                 "-XMP-dc:Title='Embedded title' '" + photo_.string() + "'"),
              0);
  }
  void TearDown() override {
    set_metadata_read_hook({});
    clear_details_cache();
  }
  Result<DetailRows> get(const std::string& section, bool force = false, std::optional<std::string> key = {},
                         const fs::path& path = {}) {
    RequestState state;
    sidecars::invalidate_sidecar_dir_cache({dir_ / "x.xmp"});
    return metadata_details_blocking({path.empty() ? photo_ : path, section, std::move(key), force}, state);
  }
  void write_sidecar(const std::string& bytes) { testkit::write_file(dir_ / "IMG_1.xmp", bytes); }

  testkit::TempDir dir_;
  fs::path photo_;
};

const std::string kSidecar =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Sidecar title</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

TEST_F(Details, SectionsShareOneReadAndTheRefreshKey) {
  write_sidecar(kSidecar);
  const auto reads = metadata_reads();
  auto source = get("source"), capture = get("capture"), location = get("location");
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(metadata_reads() - reads, 1u);

  // The sidecar's title beats the embedded one; the creator comes from EXIF.
  ASSERT_TRUE(source->contains("title"));
  EXPECT_EQ(source->at("title").values, std::vector<std::string>{"Sidecar title"});
  EXPECT_EQ(source->at("title").source, "Sidecar XMP:title");
  ASSERT_TRUE(source->contains("creator"));
  EXPECT_EQ(source->at("creator").values, std::vector<std::string>{"Ann"});
  EXPECT_TRUE(capture->contains("flash"));
  EXPECT_TRUE(capture->contains("whiteBalance"));
  EXPECT_TRUE(location->contains("direction"));
  for (const auto* rows : {&*source, &*capture, &*location}) {
    EXPECT_FALSE(rows->contains("iccProfile"));
    EXPECT_FALSE(rows->contains("colorSpace"));
  }
  EXPECT_FALSE(capture->contains("title"));
  EXPECT_FALSE(source->contains("flash"));

  ASSERT_TRUE(get("capture", true, "k1"));
  EXPECT_EQ(metadata_reads() - reads, 2u);  // a new key reads again
  ASSERT_TRUE(get("source", true, "k1"));
  ASSERT_TRUE(get("location", true, "k1"));
  EXPECT_EQ(metadata_reads() - reads, 2u);  // the same key does not
  ASSERT_TRUE(get("capture", true));
  EXPECT_EQ(metadata_reads() - reads, 3u);  // force without a key always does
}

TEST_F(Details, RefusalsAndSidecarRules) {
  EXPECT_EQ(get("Source").error(), kUnknownSection);
  EXPECT_EQ(get("source", false, {}, dir_ / "missing.jpg").error(), "No such file or directory (os error 2)");
  RequestState cancelled;
  cancelled.cancelled = true;
  EXPECT_EQ(metadata_details_blocking({photo_, "source", {}, false}, cancelled).error(), kRequestCancelled);

  write_sidecar(std::string(16 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(get("source").error(), kDetailsSidecarTooLarge);
  EXPECT_TRUE(get("capture"));  // sections without the sidecar are not affected
  write_sidecar(std::string("\xFF\xFE", 2) + std::string("<\0x\0", 4));
  EXPECT_EQ(get("source").error(), kSidecarNotUtf8);
  write_sidecar("<x:xmpmeta");
  EXPECT_FALSE(get("source"));
  // An unchanged sidecar version is not read again; a changed one is.
  write_sidecar(kSidecar);
  ASSERT_TRUE(get("source"));
  fs::remove(dir_ / "IMG_1.xmp");
  auto without = get("source");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->at("title").source.substr(0, 12), "Embedded XMP");
}

TEST_F(Details, FileChangedWhileReadKeepsTheEntry) {
  auto first = get("source");
  ASSERT_TRUE(first) << first.error();
  struct stat before{};
  ASSERT_EQ(::stat(photo_.c_str(), &before), 0);
  const std::string original = testkit::read_file(photo_);
  set_metadata_read_hook([&](const fs::path& p) { testkit::write_file(p, original + "more"); });
  EXPECT_EQ(get("source", true, "again").error(), kOriginalChanged);
  set_metadata_read_hook({});
  // Put the old version back exactly: the entry serves its old rows without a read.
  testkit::write_file(photo_, original);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo_.c_str(), times, 0), 0);
  const auto reads = metadata_reads();
  auto again = get("source");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(metadata_reads(), reads);
}

TEST_F(Details, EvictionSkipsHeldEntries) {
  std::vector<fs::path> files;
  for (int i = 0; i < 18; ++i) {
    files.push_back(dir_ / ("f" + std::to_string(i) + ".jpg"));
    fs::copy_file(photo_, files.back());
  }
  // One request blocked inside its read holds f0's entry.
  std::promise<void> entered, go;
  std::shared_future<void> go_f = go.get_future().share();
  set_metadata_read_hook([&, done = false](const fs::path& p) mutable {
    if (p == files[0] && !done) {
      done = true;
      entered.set_value();
      go_f.wait();
    }
  });
  auto blocked = std::async(std::launch::async, [&] { return get("source", false, {}, files[0]); });
  entered.get_future().wait();
  for (int i = 1; i <= 16; ++i) ASSERT_TRUE(get("source", false, {}, files[i]));
  auto keys = details_cache_keys();
  auto has = [&](const fs::path& f) {
    for (const auto& k : keys)
      if (k.starts_with(f.string() + ":")) return true;
    return false;
  };
  EXPECT_TRUE(has(files[0]));   // held: passed over
  EXPECT_FALSE(has(files[1]));  // the least recently used of the others
  EXPECT_TRUE(has(files[2]));
  go.set_value();
  ASSERT_TRUE(blocked.get());
  keys = details_cache_keys();
  EXPECT_EQ(keys.size(), 16u);
  ASSERT_TRUE(get("source", false, {}, files[17]));
  keys = details_cache_keys();
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_FALSE(has(files[0]));  // no longer held: now the oldest goes
  EXPECT_TRUE(has(files[17]));
}

}  // namespace
}  // namespace vyx::metadata
