// The library fixture of the paste, drop and download tests: a library with an album over its
// photo folder and that folder's row, small real pictures made in code, and the folder's listing
// (hidden temporaries included, so that a test sees anything left behind).
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../t_cmds_indexing/library_fixture.hpp"
#include "t_image/encode.hpp"

namespace vyx::testing_paste {

namespace fs = std::filesystem;

inline std::string paste_picture_bytes(bool png) {
  image::Image picture(image::Layout::rgb8, 4, 3);
  for (std::size_t i = 0; i < picture.bytes().size(); ++i) picture.bytes()[i] = std::uint8_t(i * 17);
  auto encoded = png ? image::encode_png(picture) : image::encode_jpeg(picture);
  EXPECT_TRUE(encoded) << encoded.error();
  return encoded ? std::string(encoded->begin(), encoded->end()) : std::string();
}
inline std::string paste_jpeg() { return paste_picture_bytes(false); }
inline std::string paste_png() { return paste_picture_bytes(true); }

class PasteFixture : public testing_indexing::LibraryFixture {
 protected:
  void SetUp() override {
    testing_indexing::LibraryFixture::SetUp();
    folder_id_ = root_folder();
  }
  // Every entry of the photo folder, dot names too.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
    return names;
  }
  std::int64_t file_rows() { return scalar("SELECT COUNT(*) FROM afiles"); }
  std::string switch_to_new_library(const std::string& name) {
    auto added = call("add_library", {{"name", name}});
    EXPECT_TRUE(added.ok) << added.json;
    const std::string id = added.ok ? added.value()["id"].get<std::string>() : "";
    EXPECT_TRUE(call("switch_library", {{"id", id}}).ok);
    return id;
  }
  static std::string error_of(const cmds::Answer& a) {
    if (a.ok) return "<ok " + a.json + ">";
    auto v = a.value();
    return v.is_string() ? v.get<std::string>() : a.json;
  }

  std::int64_t folder_id_ = 0;
};

}  // namespace vyx::testing_paste
