// Seeds and tokens of the EXIF reader's fuzz targets: EXIF blocks in both byte orders with
// Exif, GPS and interop directories and an IFD1 thumbnail, the JPEG, PNG, WebP and HEIF
// containers around them, and multi-directory TIFFs with embedded JPEGs.
#pragma once
#include <string>
#include <vector>

#include "../../t_exif/exif_fixtures.hpp"
#include "harness.hpp"
#include "t_image/exif/exif.hpp"

namespace vyx::fuzz {

inline std::string as_text(const testkit::ByteVec& b) { return std::string(b.begin(), b.end()); }

// Lays out directory a, its sub-directory e and the next directory b, then the two JPEGs. Offsets
// are known only once a piece is placed, so the entries start as 0 and are patched afterwards.
inline testkit::ByteVec multi_ifd_tiff(bool little) {
  using testkit::TiffEntry;
  testkit::TiffWriter w(little);
  auto a = w.dir({TiffEntry::shorts(274, {6}), TiffEntry::longs(513, {0}), TiffEntry::longs(514, {0}),
                  TiffEntry::longs(34665, {0})});
  auto e = w.dir({TiffEntry::rationals(33434, {{1, 100}}), TiffEntry::ascii(42036, "RF24-70mm")});
  auto b = w.dir({TiffEntry::longs(513, {0}), TiffEntry::longs(514, {0})});
  w.patch32(a.next_field, static_cast<std::uint32_t>(b.offset));
  // The index into value_fields follows the entry order in dir(): in a, 3 is tag 34665, and 1 and
  // 2 are 513 and 514.
  w.patch32(a.value_fields[3], static_cast<std::uint32_t>(e.offset));
  auto j1 = testkit::tiny_jpeg(160, 120);
  // The embedded block has the opposite byte order to the outer TIFF.
  auto j2 = testkit::tiny_jpeg(1616, 1080, testkit::camera_block({.little = !little}));
  w.patch32(a.value_fields[1], static_cast<std::uint32_t>(w.append(j1)));
  w.patch32(a.value_fields[2], static_cast<std::uint32_t>(j1.size()));
  w.patch32(b.value_fields[0], static_cast<std::uint32_t>(w.append(j2)));
  w.patch32(b.value_fields[1], static_cast<std::uint32_t>(j2.size()));
  return w.bytes();
}

inline std::vector<std::string> exif_seeds() {
  std::vector<std::string> seeds;
  for (bool little : {true, false}) {
    // One block goes in bare and in four containers; with the TIFF that makes 6 seeds per byte
    // order, 12 in all.
    auto block = testkit::camera_block({.little = little, .thumbnail = testkit::tiny_jpeg(160, 120)});
    seeds.push_back(as_text(block));
    seeds.push_back(as_text(testkit::tiny_jpeg(640, 480, block)));
    seeds.push_back(as_text(testkit::png_with_exif(block)));
    seeds.push_back(as_text(testkit::webp_with_exif(block)));
    seeds.push_back(as_text(testkit::heif_with_exif(block)));
    seeds.push_back(as_text(multi_ifd_tiff(little)));
  }
  return seeds;
}

inline std::vector<std::string> exif_dictionary() {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first. 0x8769 is tag
  // 34665, given with type 4 in both byte orders.
  return {"Exif\0\0"s, "II*\0"s, "MM\0*"s, "\xFF\xE1"s, "\xFF\xD8"s, "\xFF\xC0\0\x11"s, "eXIf", "EXIF",
          "ftyp", "meta", "iloc", "iinf", "infe", "\x12\x01\x03\0\x01\0\0\0"s, "\x87\x69\0\x04"s, "\x69\x87\x04\0"s};
}

// The span borrows the bytes of s, which must outlive it.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace vyx::fuzz
