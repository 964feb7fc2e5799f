// The application commands: the accepted formats against their fixed lists, the configuration
// and the build's identity.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "t_config/config_store.hpp"

namespace vyx::lifecycle::test {
namespace {

using App = LifecycleTest;

// Order matters in these lists, as the answer is compared element by element. The ffmpeg check
// below also takes a slice of this one by position, so inserting an entry before "af" means
// adjusting its bounds.
const std::vector<std::string> kImage = {
    "jpg", "jpeg", "jfif", "png", "gif", "bmp", "tif", "tiff", "webp", "avif", "heic",
    "heif", "hif", "jxl", "psd", "exr", "hdr", "rgbe", "tga", "dds", "qoi", "jp2",
    "j2k", "j2c", "jpc", "jpf", "jpx", "dpx", "af", "afphoto", "afdesign", "afpub"};
const std::vector<std::string> kRaw = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf",
                                       "rw2", "orf", "pef", "dng", "srw", "rwl", "mrw", "3fr", "mos",
                                       "iiq", "dcr", "kdc", "erf", "mef", "raw", "mdc"};
const std::vector<std::string> kVideo = {"mpg", "mpeg", "vob", "mp4", "mkv", "avi", "mov", "webm", "flv", "wmv",
                                         "3gp", "m4v", "hevc", "asf", "mts", "m2ts", "mod", "tod", "ts"};

TEST_F(App, SupportedFormatExtensionsMatchTheGoldenLists) {
  auto a = call("get_supported_format_extensions");
  ASSERT_TRUE(a.ok) << a.json;
  // Position 0 means the text begins with this key; looking it up in the parsed value would not
  // show the order.
  EXPECT_EQ(a.json.find("{\"image\":"), 0u);
  auto v = a.value();
  EXPECT_EQ(v["image"].get<std::vector<std::string>>(), kImage);
  EXPECT_EQ(v["raw"].get<std::vector<std::string>>(), kRaw);
  EXPECT_EQ(v["video"].get<std::vector<std::string>>(), kVideo);

  const auto& options = v["options"];
  // 32 image, 25 raw and 19 video extensions make 76, so the options cover the three lists without
  // merging any entry.
  ASSERT_EQ(options.size(), 76u);
  EXPECT_EQ(options[0]["value"], "3fr");
  EXPECT_EQ(options[1]["value"], "3gp");
  EXPECT_EQ(options[2]["value"], "af");
  EXPECT_EQ(options[75]["value"], "wmv");
  std::map<std::string, std::string> labels;
  // A strict comparison of neighbours proves both sorting and the absence of duplicates. Digits
  // sort before letters, which puts "3fr" first.
  for (std::size_t i = 0; i < options.size(); ++i) {
    labels[options[i]["value"].get<std::string>()] = options[i]["label"].get<std::string>();
    if (i > 0) {
      EXPECT_LT(options[i - 1]["value"].get<std::string>(), options[i]["value"].get<std::string>());
    }
  }
  EXPECT_EQ(labels["jpg"], "JPG (Joint Photographic Experts Group)");
  EXPECT_EQ(labels["iiq"], "IIQ (File Format)");
  EXPECT_EQ(labels["3fr"], "3FR (Hasselblad RAW)");
  EXPECT_EQ(labels["afpub"], "AFPUB (Affinity Document)");
  EXPECT_EQ(labels["m2ts"], "M2TS (Blu-ray BDAV Video)");
  EXPECT_EQ(labels["exr"], "EXR (OpenEXR High Dynamic Range Image)");
  int fallback = 0;
  // Each label with the generic ending adds 1, so a new extension without a display name fails
  // here.
  for (const auto& [value, label] : labels) fallback += label.ends_with("(File Format)");
  EXPECT_EQ(fallback, 1) << "only iiq lacks a display name";

  auto ffmpeg = call("get_ffmpeg_backed_image_extensions").value().get<std::vector<std::string>>();
  // Positions 14 to 27, from "psd" to "dpx"; the end iterator at 28 leaves out "af" and the other
  // Affinity formats.
  EXPECT_EQ(ffmpeg, std::vector<std::string>(kImage.begin() + 14, kImage.begin() + 28));
}

TEST_F(App, ConfigurationAndLastSelectedItem) {
  // A negative index is accepted too; the second call then replaces it, and 42 is what must be
  // read back.
  ASSERT_TRUE(call("set_last_selected_item_index", {{"index", -1}}).ok);
  ASSERT_TRUE(call("set_last_selected_item_index", {{"index", 42}}).ok);
  auto cfg = call("get_app_config");
  ASSERT_TRUE(cfg.ok) << cfg.json;
  // Matching the start of the raw text pins the order of the keys and that an unset folder is
  // written as null rather than left out.
  EXPECT_EQ(cfg.json.find("{\"debug\":false,\"last_selected_item_index\":42,\"db_storage_dir\":null,"), 0u)
      << cfg.json;
  EXPECT_EQ(cfg.value()["current_library_id"], "default");
  // Read again through the configuration store, so the command's own answer is not the sole
  // evidence.
  EXPECT_EQ(config::read_app_config()->last_selected_item_index, 42);
}

TEST_F(App, PackageInfoAndLocale) {
  auto p = call("get_package_info");
  ASSERT_TRUE(p.ok) << p.json;
  EXPECT_EQ(p.value()["name"], "Vyx");
  EXPECT_EQ(p.value()["version"], "0.4.1");
  EXPECT_EQ(p.value()["description"], "An offline-first photo manager for large local libraries.");
  EXPECT_TRUE(p.value()["authors"].is_array());
  EXPECT_FALSE(p.value()["repository"].is_null());
  // The hash may be null, but when present it must be the seven-character short form.
  if (!p.value()["commit_hash"].is_null()) {
    EXPECT_EQ(p.value()["commit_hash"].get<std::string>().size(), 7u);
  }
  // The build time changes with each build, so a lower bound is all that can be checked.
  EXPECT_GT(call("get_build_time").value().get<std::int64_t>(), 1600000000);

  // The encoding suffix is dropped and the underscore becomes a hyphen. "C" names no region and
  // falls back to en-US. The two overrides are nested: c is destroyed before all, undoing them in
  // reverse order.
  testkit::ScopedEnv all("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(call("get_system_region_locale").value(), "de-CH");
  testkit::ScopedEnv c("LC_ALL", "C");
  EXPECT_EQ(call("get_system_region_locale").value(), "en-US");
}

}  // namespace
}  // namespace vyx::lifecycle::test
