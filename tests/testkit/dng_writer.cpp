// The DNG is laid out as: the pixel and preview blobs, the SubIFDs and the EXIF IFD, then IFD 0,
// whose offset goes into the header last.
#include "dng_writer.hpp"

#include <algorithm>

#include "tiff_bytes.hpp"

namespace vyx::testkit {
namespace {

using Entries = std::vector<TiffEntry>;

// Offsets and lengths are 32 bits wide in classic TIFF, so the narrowing holds only for files
// below 4 GiB.
std::vector<std::uint32_t> u32s(std::initializer_list<std::size_t> v) {
  std::vector<std::uint32_t> out;
  for (auto x : v) out.push_back(std::uint32_t(x));
  return out;
}

// UNDEFINED and BYTE both use one byte per element, so the count and data stay valid when only the
// type code changes.
TiffEntry bytes_entry(std::uint16_t tag, ByteVec v) {
  TiffEntry e = TiffEntry::undefined(tag, std::move(v));
  e.type = 1;  // BYTE
  return e;
}

// SRATIONAL identity matrix (ColorMatrix1).
TiffEntry identity_matrix(std::uint16_t tag) {
  TiffEntry e = TiffEntry::rationals(tag, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
  // Signed and unsigned rationals have the same size, and 0 and 1 have the same bits in both, so
  // changing the type is enough.
  e.type = 10;
  return e;
}

// TIFF wants the entries of a directory in ascending tag order. Sorting here lets callers append
// in any order, as make_dng() does when it adds 34665 before 271.
std::size_t write_dir(TiffWriter& w, Entries entries) {
  std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return w.dir(entries).offset;
}

// `at` is the offset of a JPEG already appended. The picture is a single strip: rows per strip
// equals the height, and the byte count is the whole JPEG.
Entries preview_entries(const DngPreview& p, std::size_t at) {
  return {TiffEntry::longs(254, {1}), TiffEntry::longs(256, {p.width}), TiffEntry::longs(257, {p.height}),
          TiffEntry::shorts(258, {8, 8, 8}), TiffEntry::shorts(259, {7}), TiffEntry::shorts(262, {6}),
          TiffEntry::longs(273, u32s({at})), TiffEntry::shorts(277, {3}), TiffEntry::longs(278, {p.height}),
          TiffEntry::longs(279, u32s({p.jpeg.size()})), TiffEntry::shorts(284, {1})};
}

}  // namespace

std::vector<std::uint8_t> make_dng(const DngOptions& o) {
  TiffWriter w(true);
  ByteVec cfa;
  cfa.reserve(std::size_t(o.width) * o.height * 2);
  for (std::uint32_t y = 0; y < o.height; ++y)
    for (std::uint32_t x = 0; x < o.width; ++x) {
      // Values run from 400 to 2399, below the 4095 written under tag 50717. At x = 1, y = 0 the
      // sample is 407 (0x0197), stored low byte first as 0x97, 0x01.
      const std::uint16_t v = std::uint16_t(400 + (x * 7 + y * 5) % 2000);
      cfa.push_back(std::uint8_t(v)), cfa.push_back(std::uint8_t(v >> 8));
    }
  const std::size_t cfa_at = w.append(cfa);
  // The 0 for an absent preview never reaches a directory, since the uses of both offsets are
  // guarded by the same option.
  const std::size_t ifd0_jpeg_at = o.ifd0_preview ? w.append(o.ifd0_preview->jpeg) : 0;
  const std::size_t sub_jpeg_at = o.sub_preview ? w.append(o.sub_preview->jpeg) : 0;

  // The CFA directory is first in the list and the optional preview second; tag 330 later stores
  // the offsets in this order.
  std::vector<std::uint32_t> subs;
  subs.push_back(std::uint32_t(write_dir(
      w, {TiffEntry::longs(254, {0}), TiffEntry::longs(256, {o.width}), TiffEntry::longs(257, {o.height}),
          TiffEntry::shorts(258, {16}), TiffEntry::shorts(259, {1}), TiffEntry::shorts(262, {32803}),
          TiffEntry::longs(273, u32s({cfa_at})), TiffEntry::shorts(277, {1}), TiffEntry::longs(278, {o.height}),
          TiffEntry::longs(279, u32s({cfa.size()})), TiffEntry::shorts(284, {1}), TiffEntry::shorts(33421, {2, 2}),
          bytes_entry(33422, {0, 1, 1, 2}), TiffEntry::longs(50714, {0}), TiffEntry::longs(50717, {4095})})));
  if (o.sub_preview) subs.push_back(std::uint32_t(write_dir(w, preview_entries(*o.sub_preview, sub_jpeg_at))));

  // Without a preview, IFD 0 claims a 1 by 1 picture and has no strip entries, so it points at no
  // pixel data.
  Entries ifd0 = o.ifd0_preview ? preview_entries(*o.ifd0_preview, ifd0_jpeg_at)
                                : Entries{TiffEntry::longs(254, {1}), TiffEntry::longs(256, {1}), TiffEntry::longs(257, {1})};
  if (o.exif) {
    const DngExif& e = *o.exif;
    const std::size_t exif_at = write_dir(
        w, {TiffEntry::rationals(33434, {{e.exposure_num, e.exposure_den}}),
            TiffEntry::rationals(33437, {{e.f_num, e.f_den}}), TiffEntry::shorts(34855, {e.iso}),
            TiffEntry::ascii(36867, e.date_time_original), TiffEntry::shorts(37385, {e.flash}),
            TiffEntry::rationals(37386, {{e.focal_num, e.focal_den}})});
    ifd0.push_back(TiffEntry::longs(34665, u32s({exif_at})));
  }
  ifd0.push_back(TiffEntry::ascii(271, o.make));
  ifd0.push_back(TiffEntry::ascii(272, o.model));
  ifd0.push_back(TiffEntry::shorts(274, {o.orientation}));
  ifd0.push_back(TiffEntry::longs(330, subs));
  ifd0.push_back(bytes_entry(50706, {1, 4, 0, 0}));
  ifd0.push_back(bytes_entry(50707, {1, 1, 0, 0}));
  ifd0.push_back(TiffEntry::ascii(50708, o.model));
  ifd0.push_back(identity_matrix(50721));
  ifd0.push_back(TiffEntry::rationals(50728, {{1, 2}, {1, 1}, {2, 3}}));
  ifd0.push_back(TiffEntry::shorts(50778, {21}));
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, known only once IFD 0 is
  // written.
  w.patch32(4, std::uint32_t(write_dir(w, ifd0)));
  return w.bytes();
}

}  // namespace vyx::testkit
