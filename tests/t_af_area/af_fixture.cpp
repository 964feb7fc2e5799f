#include "af_fixture.hpp"

#include <algorithm>
#include <iterator>

#include "tiff_bytes.hpp"

namespace vyx::af_test {
namespace {

using testkit::TiffEntry;
using testkit::TiffWriter;

// IFD0 (make, model, orientation, Exif pointer) and an Exif directory whose MakerNote is
// filled by `note`, which appends the note at the writer's end and returns its offset.
template <class WriteNote>
std::vector<std::uint8_t> exif_with_maker_note(const char* make, const char* model, std::uint16_t orientation,
                                               WriteNote note) {
  TiffWriter w(true);
  auto ifd0 = w.dir({TiffEntry::ascii(0x010F, make), TiffEntry::ascii(0x0110, model),
                     TiffEntry::shorts(0x0112, {orientation}), TiffEntry::raw_entry(0x8769, 4, 1, 0)});
  auto exif = w.dir({TiffEntry::raw_entry(0x927C, 7, 0, 0)});
  w.patch32(ifd0.value_fields[3], static_cast<std::uint32_t>(exif.offset));
  const std::size_t start = note(w);
  w.patch32(exif.value_fields[0], static_cast<std::uint32_t>(start));
  w.patch32(exif.value_fields[0] - 4, static_cast<std::uint32_t>(w.size() - start));
  return testkit::tiny_jpeg(64, 48, w.bytes());
}

}  // namespace

std::vector<std::uint8_t> canon_jpeg(const CanonPoints& p, std::uint16_t orientation) {
  const auto n = static_cast<std::uint16_t>(p.xs.size());
  std::vector<std::uint16_t> info = {0, 1, n, n, p.af_width, p.af_height, p.af_width, p.af_height};
  info[0] = static_cast<std::uint16_t>((8 + 4 * n + 3) * 2);
  for (const auto* list : {&p.widths, &p.heights, &p.xs, &p.ys})
    for (std::int16_t v : *list) info.push_back(static_cast<std::uint16_t>(v));
  info.push_back(p.in_focus_mask);
  info.push_back(p.selected_mask);
  info.push_back(0);  // primary point
  return exif_with_maker_note("Canon", "Canon EOS 80D", orientation, [&](TiffWriter& w) {
    // Canon's maker note is a plain directory whose offsets count from the TIFF header.
    return w.dir({TiffEntry::shorts(0x0026, info)}).offset;
  });
}

std::vector<std::uint8_t> nikon_jpeg(const NikonArea& a, std::uint16_t orientation) {
  std::vector<std::uint8_t> info(80, 0);
  for (std::size_t i = 0; i < 4 && i < a.version.size(); ++i) info[i] = static_cast<std::uint8_t>(a.version[i]);
  info[7] = a.coordinates;
  auto put = [&](std::size_t at, std::uint16_t v) {
    info[at] = static_cast<std::uint8_t>(v);
    info[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(62, a.af_width);
  put(64, a.af_height);
  put(66, a.x);
  put(68, a.y);
  put(70, a.w);
  put(72, a.h);
  info[74] = a.focus;
  // Type-2 maker note: "Nikon\0", version 2.10, two bytes, then a TIFF structure of its own.
  TiffWriter inner(true);
  inner.dir({TiffEntry::undefined(0x0001, {'0', '2', '1', '1'}), TiffEntry::undefined(0x00B7, info)});
  const std::uint8_t header[] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  std::vector<std::uint8_t> note(sizeof header + inner.bytes().size());
  std::copy(std::begin(header), std::end(header), note.begin());
  std::copy(inner.bytes().begin(), inner.bytes().end(), note.begin() + sizeof header);
  return exif_with_maker_note("NIKON CORPORATION", "NIKON Z 9", orientation,
                              [&](TiffWriter& w) { return w.append(note); });
}

}  // namespace vyx::af_test
