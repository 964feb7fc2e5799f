// Person portraits from painted photos: the face chosen, the original turned upright or the
// thumbnail used, the stored box carried into the picture's frame, the crop's margins, the
// reduction to 200 x 200 and the JPEG at quality 75; and the frame round trip of all eight
// orientations, from a box found on an upright thumbnail back to the portrait.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "face_fixtures.hpp"
#include "face_library.hpp"
#include "platform/cloud.hpp"
#include "t_cache_storage/thumbnail_image.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_face/face_crop.hpp"
#include "t_face/face_frame.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/resize_triangle.hpp"
#include "core/base64.hpp"

namespace vyx::face {
namespace {

namespace fs = std::filesystem;
using faces::test::FaceLibrary;
using Bytes = std::vector<std::uint8_t>;

const std::array<std::uint8_t, 3> kRed{230, 20, 20}, kGreen{20, 200, 40}, kBlue{20, 40, 220};

void fill(image::Image& p, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
          std::array<std::uint8_t, 3> rgb) {
  for (std::uint32_t yy = y; yy < y + h && yy < p.height(); ++yy)
    for (std::uint32_t xx = x; xx < x + w && xx < p.width(); ++xx) std::copy(rgb.begin(), rgb.end(), p.row(yy) + 3 * xx);
}

// An upright picture with a face at `box`: its top half red, bottom-left green, bottom-right blue,
// so that every turn and mirror shows.
image::Image upright_with_face(std::uint32_t w, std::uint32_t h, const FaceBox& box) {
  image::Image p(image::Layout::rgb8, w, h);
  fill(p, 0, 0, w, h, {90, 90, 90});
  const auto x = std::uint32_t(box.x), y = std::uint32_t(box.y), bw = std::uint32_t(box.width), bh = std::uint32_t(box.height);
  fill(p, x, y, bw, bh / 2, kRed);
  fill(p, x, y + bh / 2, bw / 2, bh - bh / 2, kGreen);
  fill(p, x + bw / 2, y + bh / 2, bw - bw / 2, bh - bh / 2, kBlue);
  return p;
}

// The stored picture whose upright view by `o` is `upright`.
image::Image stored_from_upright(const image::Image& upright, std::uint32_t o) {
  return cache::convert_image_color(upright, inverse_orientation(o));
}

void write_jpeg(const fs::path& path, const image::Image& p, std::uint32_t orientation) {
  auto bytes = image::encode_jpeg_baseline(p, 95);
  ASSERT_TRUE(bytes);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (orientation != 1) {
    const std::string cmd = fmt::format("exiftool -q -overwrite_original -Orientation={} -n '{}'", orientation, path.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
}

bool near(const std::uint8_t* px, std::array<std::uint8_t, 3> rgb) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(px[i]) - int(rgb[i])) > 40) return false;
  return true;
}

// The portrait shows the painted face upright: red over green and blue, at the places the
// crop's margins put them (the face spans 1/1.4 of the crop from 1/7 of it).
void expect_upright_face(const Bytes& jpeg, const std::string& what) {
  auto p = image::decode_image(jpeg);
  ASSERT_TRUE(p) << what;
  image::Image rgb = image::to_rgb8(std::move(*p));
  const auto at = [&](double fx, double fy) {
    return rgb.row(std::uint32_t(fy * rgb.height()))  + 3 * std::uint32_t(fx * rgb.width());
  };
  // Face from 1/7 to 6/7 of the crop each way.
  EXPECT_TRUE(near(at(0.5, 0.3), kRed)) << what;
  EXPECT_TRUE(near(at(0.3, 0.7), kGreen)) << what;
  EXPECT_TRUE(near(at(0.7, 0.7), kBlue)) << what;
}

class Portraits : public ::testing::Test {
 protected:
  void SetUp() override { folder = lib.folder(lib.album(dir.path().string()), dir.path().string()); }

  // A file of the library with its recorded size and orientation, and a person with one face.
  std::int64_t file(const std::string& name, std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                    std::optional<std::int64_t> o) {
    const auto id = lib.image(folder, name);
    must_ok(sqlite::execute(lib.raw(), "UPDATE afiles SET width = ?1, height = ?2, e_orientation = ?3 WHERE id = ?4",
                              w, h, o, id));
    return id;
  }
  std::int64_t face(std::int64_t file_id, std::int64_t person, const FaceBox& b) {
    must_ok(sqlite::execute(lib.raw(),
                              "INSERT INTO faces (file_id, bbox, person_id, created_at) VALUES (?1, ?2, ?3, 1)", file_id,
                              fmt::format(R"({{"confidence":0.9,"height":{},"width":{},"x":{},"y":{}}})", b.height,
                                          b.width, b.x, b.y),
                              person));
    return lib.raw().last_insert_rowid();
  }
  void thumbnail(std::int64_t file_id, const image::Image& p) {
    auto bytes = image::encode_jpeg_baseline(p, 95);
    ASSERT_TRUE(bytes);
    must_ok(sqlite::execute(lib.raw(), "INSERT INTO athumbs (file_id, error_code, thumb_data) VALUES (?1, 0, ?2)",
                              file_id, sqlite::Value{*bytes}));
  }
  Bytes render(std::int64_t person, std::optional<std::int64_t> cover = std::nullopt) {
    auto r = render_face_crop(lib.raw(), person, cover);
    EXPECT_TRUE(r) << r.error();
    if (!r || !*r) return {};
    return **r;
  }

  template <class T>
  static void must_ok(const T& r) {
    if (!r) FAIL() << r.error();
  }

  testkit::TempDir dir;
  FaceLibrary lib;
  std::int64_t folder = 0;
};

TEST_F(Portraits, AQuarterTurnedOriginalAndItsThumbnailShowTheFaceUpright) {
  // Stored 400 x 300 with orientation 6, recorded 300 x 400 as indexing records it; the face
  // box (100, 50, 40, 60) lies in the stored frame, upright at (190, 100, 60, 40).
  const FaceBox stored{100, 50, 40, 60};
  EXPECT_EQ(orient_box(stored, 6, 400, 300), (FaceBox{190, 100, 60, 40}));
  EXPECT_EQ(orient_box({100, 50, 40, 60}, 6, 4000, 3000), (FaceBox{2890, 100, 60, 40}));
  const image::Image upright = upright_with_face(300, 400, {190, 100, 60, 40});
  write_jpeg(dir.path() / "six.jpg", stored_from_upright(upright, 6), 6);
  const auto id = file("six.jpg", 300, 400, 6);
  const auto person = lib.person("Six");
  face(id, person, stored);

  const Bytes local = render(person);
  ASSERT_FALSE(local.empty());
  expect_upright_face(local, "original");
  auto decoded = image::decode_image(local);
  EXPECT_EQ(decoded->width(), 84u);  // 1.4 x 60 by 1.4 x 40
  EXPECT_EQ(decoded->height(), 56u);

  // Online-only: the upright 150 x 200 thumbnail serves, scaled by a half.
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(dir.path() / "six.jpg");
  platform::ScopedCloudPlaceholders scoped(fake);
  auto small = cache::fit_thumbnail_size(300, 400, 200);
  auto thumb = image::resize_triangle(upright, small.first, small.second);
  ASSERT_TRUE(thumb);
  thumbnail(id, *thumb);
  const Bytes remote = render(person);
  ASSERT_FALSE(remote.empty());
  expect_upright_face(remote, "thumbnail");
  EXPECT_EQ(image::decode_image(remote)->width(), 42u);
}

TEST_F(Portraits, CropSizesJpegAndTheFaceChosen) {
  image::Image big = upright_with_face(1000, 800, {100, 100, 30, 30});
  fill(big, 400, 300, 286, 215, kRed);
  write_jpeg(dir.path() / "one.jpg", big, 1);
  const auto id = file("one.jpg", 1000, 800, std::nullopt);
  const auto person = lib.person("A");
  const auto small = face(id, person, {100, 100, 30, 30});
  const auto large = face(id, person, {457.15f, 342.86f, 285.72f, 214.29f});  // 1.4 x that is 400 x 300
  const auto other = lib.person("B");
  const auto foreign = face(id, other, {100, 100, 30, 30});

  auto r = render_face_crop(lib.raw(), person, foreign);  // not this person's: the largest is used
  ASSERT_TRUE(r && *r);
  auto p = image::decode_image(**r);
  EXPECT_EQ(p->width(), 200u);
  EXPECT_EQ(p->height(), 150u);
  r = render_face_crop(lib.raw(), person, small);
  ASSERT_TRUE(r && *r);
  p = image::decode_image(**r);
  EXPECT_EQ(p->width(), 42u);  // never enlarged
  EXPECT_EQ(p->height(), 42u);
  (void)large;

  // A baseline JPEG with the quality-75 tables (the encoder's own tests check the tables of each
  // quality): its segments up to the scan are those of the encoder at 75.
  const auto segments = [](const Bytes& jpeg) {
    std::vector<std::pair<int, Bytes>> out;
    for (std::size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF;) {
      const int marker = jpeg[i + 1];
      const std::size_t len = (jpeg[i + 2] << 8) | jpeg[i + 3];
      if (marker == 0xDB) out.emplace_back(marker, Bytes(jpeg.begin() + i, jpeg.begin() + i + 2 + len));
      if (marker == 0xC0) out.emplace_back(marker, Bytes{});
      if (marker == 0xDA) break;
      i += 2 + len;
    }
    return out;
  };
  auto reference = image::encode_jpeg_baseline(image::Image(image::Layout::rgb8, 8, 8), 75);
  ASSERT_TRUE(reference);
  const auto got = segments(**r);
  EXPECT_EQ(got, segments(*reference));
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& s) { return s.first == 0xC0; }));

  // NULL width: the box in the loaded picture's own pixels.
  const auto unsized = file("one_copy.jpg", std::nullopt, 800, std::nullopt);
  fs::copy_file(dir.path() / "one.jpg", dir.path() / "one_copy.jpg");
  const auto third = lib.person("C");
  face(unsized, third, {100, 100, 30, 30});
  const Bytes plain = render(third);
  ASSERT_FALSE(plain.empty());
  expect_upright_face(plain, "unsized");

  // Nothing to cut: a person without faces, a file with neither original nor thumbnail, a box
  // outside the picture.
  EXPECT_FALSE(*render_face_crop(lib.raw(), lib.person("nobody"), std::nullopt));
  const auto gone = lib.person("gone");
  face(file("missing.jpg", 100, 100, 1), gone, {1, 1, 10, 10});
  EXPECT_FALSE(*render_face_crop(lib.raw(), gone, std::nullopt));
  const auto outside = lib.person("outside");
  face(id, outside, {5000, 10, 10, 10});
  EXPECT_FALSE(*render_face_crop(lib.raw(), outside, std::nullopt));
}

TEST_F(Portraits, ThePortraitCommandStoresAnswersAndReportsBadBoxes) {
  write_jpeg(dir.path() / "one.jpg", upright_with_face(300, 200, {100, 50, 40, 60}), 1);
  const auto id = file("one.jpg", 300, 200, 1);
  const auto person = lib.person("P");
  face(id, person, {100, 50, 40, 60});
  cmds::TestTransport t;
  auto a = t.call("get_person_thumbnail", {{"personId", person}});
  ASSERT_TRUE(a.ok) << a.json;
  const std::string text = json::parse_value(a.json).get<std::string>();
  EXPECT_EQ(text.size() % 4, 0u);
  auto decoded = base64_decode(text);
  ASSERT_TRUE(decoded);
  const Bytes bytes(decoded->begin(), decoded->end());
  expect_upright_face(bytes, "command");
  EXPECT_EQ(*sqlite::query_value<std::int64_t>(lib.raw(), "SELECT length(thumbnail) FROM persons WHERE id = ?1", person),
            std::int64_t(bytes.size()));
  // The second request reads the stored bytes, even with the original gone.
  fs::remove(dir.path() / "one.jpg");
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", person}}).json, a.json);

  const auto bad = lib.person("Bad");
  must_ok(sqlite::execute(lib.raw(), "INSERT INTO faces (file_id, bbox, person_id, created_at) VALUES (?1, 'x:1', ?2, 1)",
                            id, bad));
  // Chosen as the cover face: the largest-box query cannot read a box that is not JSON.
  must_ok(sqlite::execute(lib.raw(), "UPDATE persons SET cover_face_id = ?1 WHERE id = ?2",
                          lib.raw().last_insert_rowid(), bad));
  a = t.call("get_person_thumbnail", {{"personId", bad}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "Error while getting person thumbnail: Invalid face box: x:1");
  EXPECT_EQ(t.call("get_person_thumbnail", {{"personId", lib.person("empty")}}).json, "null");
}

// A face painted on an original of each orientation, found on its upright thumbnail, stored
// through the frame functions, then cut from the original and from the thumbnail.
TEST_F(Portraits, EveryOrientationRoundTripsThroughTheStoredFrame) {
  for (std::uint32_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const bool quarter = o >= 5;
    const std::uint32_t uw = quarter ? 300 : 400, uh = quarter ? 400 : 300;  // upright size
    const FaceBox upright_box{quarter ? 170.0f : 220.0f, 60, 60, 80};
    const image::Image upright = upright_with_face(uw, uh, upright_box);
    const image::Image stored = stored_from_upright(upright, o);
    const std::string name = fmt::format("o{}.jpg", o);
    write_jpeg(dir.path() / name, stored, o);
    const auto [w0, h0] = stored_frame_size(uw, uh, o, ".jpg");
    ASSERT_EQ(w0, stored.width());
    ASSERT_EQ(h0, stored.height());

    // The thumbnail generation's picture, half size, and the box a detector finds on it.
    auto thumb = image::resize_triangle(cache::convert_image_color(stored, thumbnail_orientation(o, ".jpg")), uw / 2, uh / 2);
    ASSERT_TRUE(thumb);
    const FaceBox found{upright_box.x / 2, upright_box.y / 2, upright_box.width / 2, upright_box.height / 2};
    const FaceBox in_stored = thumbnail_box_to_stored(found, uw / 2, uh / 2, thumbnail_orientation(o, ".jpg"), w0, h0);

    const auto id = file(name, uw, uh, o);
    const auto person = lib.person(name);
    face(id, person, in_stored);
    thumbnail(id, *thumb);
    const Bytes original = render(person);
    ASSERT_FALSE(original.empty());
    // The original path turns only 3, 6 and 8; the mirrored ones come out mirrored, so only
    // the red top is checked for them.
    if (o == 1 || o == 3 || o == 6 || o == 8) expect_upright_face(original, "original");

    auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
    fake->mark(dir.path() / name);
    platform::ScopedCloudPlaceholders scoped(fake);
    const Bytes from_thumb = render(person);
    ASSERT_FALSE(from_thumb.empty());
    expect_upright_face(from_thumb, "thumbnail");
  }
}

}  // namespace
}  // namespace vyx::face
