// The LibRaw wrapper and its owning layer: real DNG files from the test kit's writer, and a fake
// LibRaw for the branches no small file reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "dng_writer.hpp"
#include "fake_libraw.hpp"
#include "image_fixtures.hpp"
#include "native/libraw_calls.hpp"
#include "native/native_raw.hpp"
#include "t_image/encode.hpp"
#include "t_image/image_size.hpp"
#include "t_image/raw.hpp"
#include "testkit.hpp"

namespace vyx::image {
namespace {

// Exercises RAW reading at two levels. Generated DNG files go through the real LibRaw for sizes,
// flips, previews, rendering and metadata. A fixture then replaces LibRaw with a fake whose state
// each test edits, which reaches failing thumbnails, read errors and extreme sizes. The last test
// calls the text formatting helpers directly, without a file.
testkit::DngPreview preview(std::uint32_t w, std::uint32_t h) {
  return {*encode_jpeg(test::smooth_rgb(w, h)), w, h};
}

std::filesystem::path write_dng(const testkit::TempDir& dir, const std::string& name, testkit::DngOptions o) {
  const auto bytes = testkit::make_dng(o);
  testkit::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

TEST(RawFiles, DngSizesFlipsThumbnailAndHalfRender) {
  testkit::TempDir dir;
  struct Case { std::uint16_t orientation; std::uint32_t w, h; std::int32_t flip; };
  // Orientations 6 and 8 are quarter turns, so 256x170 is reported as 170x256. The flip uses
  // LibRaw's own numbering, in which orientation 8 becomes 5.
  for (const Case& c : {Case{1, 256, 170, 0}, Case{6, 170, 256, 6}, Case{8, 170, 256, 5}}) {
    SCOPED_TRACE(c.orientation);
    testkit::DngOptions o;
    o.orientation = c.orientation;
    o.ifd0_preview = preview(320, 240);
    o.sub_preview = preview(160, 120);
    const auto path = write_dng(dir, "o" + std::to_string(c.orientation) + ".dng", o);
    auto d = get_raw_file_dimensions(path);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->width, c.w);
    EXPECT_EQ(d->height, c.h);
    EXPECT_EQ(d->flip, c.flip);

    auto raw = open_raw_file(path);
    ASSERT_TRUE(raw) << raw.error();
    auto thumb = extract_raw_thumbnail(*raw, std::nullopt);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->format, 1u);
    // The preview keeps its stored 320x240 for every orientation; only its flip tells the caller
    // to turn it. It is also the larger of the two embedded previews.
    EXPECT_EQ(thumb->width, 320u);
    EXPECT_EQ(thumb->height, 240u);
    EXPECT_EQ(thumb->flip, c.flip);
    EXPECT_EQ(thumb->bits, 8);
    // Reads the size from the extracted bytes themselves, which shows that they form a complete
    // picture header and agree with the reported fields.
    EXPECT_EQ(*read_image_size(thumb->data), (ImageSize{320, 240}));
    // LibRaw unpacks one thumbnail per handle: list on a fresh one. LibRaw 0.20 keeps no list,
    // so the list is the main thumbnail.
    const auto list = list_raw_thumbnails(*open_raw_file(path));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 320u);

    auto render = render_raw(*raw, {.half_size = true});
    ASSERT_TRUE(render) << render.error();
    EXPECT_EQ(render->image.layout(), Layout::rgb8);
    // The render is already turned, so it is compared with the turned size: 256 becomes 128 and
    // 170 becomes 85. Both sides are even, so the different rounding of the two lines has no
    // effect.
    EXPECT_EQ(render->image.width(), (c.w + 1) / 2);
    EXPECT_EQ(render->image.height(), c.h / 2);
  }
}

TEST(RawFiles, MetadataRecordFromMakeModelAndExif) {
  testkit::TempDir dir;
  testkit::DngOptions o;
  // The default-constructed values supply the exposure data expected below.
  o.exif = testkit::DngExif{};
  const auto path = write_dng(dir, "exif.dng", o);
  auto info = read_raw_metadata_record(path);
  ASSERT_TRUE(info) << info.error();
  const RawMetadata& m = info->metadata;
  EXPECT_EQ(m.make, "Canon");
  EXPECT_EQ(m.model, "EOS 5D Mark II");
  EXPECT_EQ(m.shutter, "1/250 s");
  EXPECT_EQ(m.aperture, "f/2.8");
  EXPECT_EQ(m.iso, "200");
  EXPECT_EQ(m.focal_length, "50 mm");
  EXPECT_EQ(m.flash, "Fired");
  EXPECT_TRUE(m.timestamp.has_value());
  EXPECT_EQ(info->dimensions, (std::pair<std::uint32_t, std::uint32_t>{256, 170}));
}

TEST(RawFiles, RefusedAndMissingFiles) {
  testkit::TempDir dir;
  // DNG is itself based on TIFF, so an ordinary TIFF is a close neighbour that LibRaw must still
  // turn down.
  const auto tiff = fixtures::tiff(test::pattern(Layout::rgb8, 16, 16), false);
  testkit::write_file(dir / "plain.tif", std::string(tiff.begin(), tiff.end()));
  EXPECT_EQ(read_raw_metadata_record(dir / "plain.tif").error(),
            "Failed to open RAW file with LibRaw: Unsupported file format or not RAW file");
  // This fails while reading the file, before LibRaw is involved, so the text is the system's and
  // not LibRaw's.
  EXPECT_EQ(read_raw_metadata_record(dir / "none.dng").error(),
            "Failed to read RAW file: No such file or directory (os error 2)");
  EXPECT_EQ(format_libraw_error(-2, "Context"), "Context: Unsupported file format or not RAW file");
}

// --- a fake LibRaw ----------------------------------------------------------------------------

using fixtures::FakeThumb;

class FakeLibRaw : public ::testing::Test {
 protected:
  // The content of the single byte is irrelevant because the fake supplies the answers. It is
  // static so that the pointer stays valid for as long as the handle lives.
  RawHandle open() {
    static const std::uint8_t byte = 0;
    std::int32_t code = 0;
    return RawHandle({}, native_raw_open(&byte, 1, &code));
  }
  fixtures::FakeLibRaw fake;
  // A shortcut into fake, which must be declared first because members are initialised in
  // declaration order.
  fixtures::FakeState& state = fake.state;
};

TEST_F(FakeLibRaw, ThumbnailFlipsFollowTheListEntries) {
  state.flip = 6;
  // 0xFFFF marks an entry without a flip of its own, which has to stay distinct from a real flip
  // of 0.
  state.entries = {FakeThumb{.entry_flip = 0xFFFF}, FakeThumb{.entry_flip = 0}, FakeThumb{.entry_flip = 3}};
  RawHandle raw = open();
  const auto list = list_raw_thumbnails(raw);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].flip, 6);  // not given: the image's
  EXPECT_EQ(list[1].flip, 0);  // given as 0, although the image has 6
  EXPECT_EQ(list[2].flip, 3);
  EXPECT_EQ(extract_raw_thumbnail(raw, std::nullopt)->flip, 6);  // the main one: always the image's
  EXPECT_EQ(native_raw_thumbnail_flip(6, 5, 3, 0), 6);           // an index past the list
}

TEST_F(FakeLibRaw, ListFallsBackToTheMainThumbnailOrIsEmpty) {
  // Every entry fails to unpack, so the list is built from the main thumbnail instead of coming
  // back empty.
  state.entries = {FakeThumb{.code = -9}, FakeThumb{.code = -5}};
  state.main.width = 77;
  state.main.format = LIBRAW_THUMBNAIL_BITMAP16;
  RawHandle raw = open();
  auto list = list_raw_thumbnails(raw);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 77u);
  EXPECT_EQ(list[0].bits, 16);
  EXPECT_EQ(list[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
  // Now the main thumbnail fails as well. Listing treats that as an empty result, while asking for
  // the thumbnail directly reports why.
  state.main.code = LIBRAW_NO_THUMBNAIL;
  EXPECT_TRUE(list_raw_thumbnails(raw).empty());
  EXPECT_EQ(extract_raw_thumbnail(raw, std::nullopt).error(),
            "Failed to extract embedded RAW preview: No thumbnail in file");
}

TEST_F(FakeLibRaw, DataErrorsAndEmptySizes) {
  RawHandle raw = open();
  NativeImageBuffer out;
  state.data_error_in_unpack = true;
  // With checking on, a data error during unpacking becomes LibRaw's input/output error and no
  // buffer is handed out, so there is nothing to free here. render_raw gives the text of the same
  // error, so it checks too.
  EXPECT_EQ(native_raw_render(raw.get(), 1, 1, 0, &out), -100009);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(render_raw(raw, {}).error(), "Failed to render RAW image: Input/output error");
  // Without checking, the same unpack renders.
  EXPECT_EQ(native_raw_render(raw.get(), 0, 0, 0, &out), 0);
  EXPECT_EQ(out.width, 40);
  // Only the unchecked render succeeded and allocated pixels.
  native_buffer_free(out.data);

  state.width = 0;
  EXPECT_EQ(get_raw_dimensions(raw).error(), "LibRaw resolved empty RAW dimensions");
  state.width = 65535, state.height = 65535;
  // A fresh handle is opened after the size change. Each side fits in 16 bits, but the product is
  // over four billion pixels, so the size is refused.
  RawHandle huge = open();
  EXPECT_EQ(render_raw(huge, {}).error(), "Image too large: 65535x65535");
  EXPECT_EQ(native_raw_extract_thumbnail(nullptr, 0, &out), -1);
  EXPECT_EQ(native_raw_metadata(raw.get(), nullptr), -1);
}

TEST_F(FakeLibRaw, MetadataTexts) {
  // Surrounding spaces are trimmed, and a text of nothing but spaces counts as missing.
  std::strcpy(state.metadata.idata.make, "  Nikon ");
  std::strcpy(state.metadata.idata.model, "   ");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, and the whole text is dropped, including its
  // readable start.
  std::strcpy(state.metadata.idata.software, "bad \xff\xfe");
  std::strcpy(state.metadata.lens.makernotes.Lens, "24-70mm");
  // Zero means unknown here, as it does for the aperture below, and must give no value instead of
  // a date in 1970 or "f/0".
  state.metadata.other.timestamp = 0;
  state.metadata.other.iso_speed = 100.0f;
  state.metadata.other.aperture = 0;
  state.metadata.other.shutter = 0.004f;
  state.metadata.other.focal_len = 50;
  state.metadata.color.flash_used = 16;
  RawHandle raw = open();
  auto m = read_raw_metadata(raw);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->make, "Nikon");
  EXPECT_FALSE(m->model);
  EXPECT_FALSE(m->software);
  EXPECT_EQ(m->lens, "24-70mm");  // the maker-note name when the lens field is empty
  EXPECT_FALSE(m->timestamp);
  EXPECT_EQ(m->iso, "100");
  EXPECT_FALSE(m->aperture);
  EXPECT_EQ(m->shutter, "1/250 s");
  EXPECT_EQ(m->focal_length, "50 mm");
  EXPECT_EQ(m->flash, "Not fired");
}

TEST(RawMetadataText, NumbersAndFlash) {
  struct Shutter { float s; const char* text; };
  // From one second up the time is printed as it is; below that it is shown as a reciprocal, so
  // 0.004 gives 1/250 and 0.3 gives 1/3.3333333. The cases 1/60 and 1/15 are not exact as floats
  // but must still come out as whole denominators.
  for (const Shutter& c : {Shutter{2.0f, "2 s"}, Shutter{0.5f, "1/2 s"}, Shutter{0.004f, "1/250 s"},
                           Shutter{0.3f, "1/3.3333333 s"}, Shutter{1.0f / 60, "1/60 s"}, Shutter{0.001f, "1/1000 s"},
                           Shutter{1.0f / 15, "1/15 s"}, Shutter{1.5f, "1.5 s"}})
    EXPECT_EQ(shutter_text(c.s), c.text) << c.s;
  EXPECT_FALSE(shutter_text(0));
  EXPECT_FALSE(shutter_text(-1));
  // 2.8f is really about 2.79999995; the text is the shortest one that reads back as the same
  // float.
  EXPECT_EQ(shortest_float_text(2.8f), "2.8");
  EXPECT_EQ(shortest_float_text(100.0f), "100");
  struct Flash { float v; std::optional<std::string> text; };
  // The lowest bit decides: 25 is odd and fired, 16 and 24 are even and did not. Zero gives no
  // value at all, while negative numbers and NaN count as not fired.
  for (const Flash& c : {Flash{1, "Fired"}, Flash{25, "Fired"}, Flash{16, "Not fired"}, Flash{24, "Not fired"},
                         Flash{-1, "Not fired"}, Flash{std::numeric_limits<float>::quiet_NaN(), "Not fired"},
                         Flash{0, std::nullopt}})
    EXPECT_EQ(flash_text(c.v), c.text) << c.v;
  EXPECT_EQ(c_string_to_option(""), std::nullopt);
  // Only the ends are trimmed; the space between the words stays.
  EXPECT_EQ(c_string_to_option("\t a b \n"), "a b");
}

}  // namespace
}  // namespace vyx::image
