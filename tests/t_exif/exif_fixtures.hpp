// Blocks shared by the EXIF tests: a camera-like block with IFD0, Exif, GPS and interop
// directories (and optionally an IFD1 thumbnail), in either byte order.
#pragma once
#include <filesystem>
#include <string>

#include "testkit.hpp"
#include "tiff_bytes.hpp"

namespace vyx::testkit {

// Callers use designated initializers, which must follow the declaration order, so moving a member
// can break their code.
struct CameraBlockOptions {
  bool little = true;
  std::uint16_t orientation = 6;
  ByteVec thumbnail{};  // IFD1 JPEG when not empty
};

inline void write_bytes(const std::filesystem::path& p, const ByteVec& b) {
  write_file(p, std::string(b.begin(), b.end()));
}

inline ByteVec camera_block(const CameraBlockOptions& o = {}) {
  // Pointer entries start as 0 because an offset is known only after its directory has been
  // written. The patches below index value_fields by entry position, so adding an entry ahead of a
  // pointer means changing its index too.
  TiffWriter w(o.little);
  auto ifd0 = w.dir({TiffEntry::ascii(271, "Canon"), TiffEntry::ascii(272, "EOS R5"),
                     TiffEntry::shorts(274, {o.orientation}), TiffEntry::longs(34665, {0}),
                     TiffEntry::longs(34853, {0})});
  auto exif = w.dir({TiffEntry::rationals(33434, {{1, 250}}), TiffEntry::ascii(36867, "2024:05:01 10:00:00"),
                     TiffEntry::shorts(40962, {6000}), TiffEntry::longs(40965, {0})});
  auto interop = w.dir({TiffEntry::ascii(1, "R98")});
  // The position is 12.5 north and, with 45 + 15/60 + 3.6/3600, 45.251 west.
  auto gps = w.dir({TiffEntry::ascii(1, "N"), TiffEntry::rationals(2, {{12, 1}, {30, 1}, {0, 1}}),
                    TiffEntry::ascii(3, "W"), TiffEntry::rationals(4, {{45, 1}, {15, 1}, {36, 10}}),
                    TiffEntry::rationals(6, {{1234, 10}})});
  w.patch32(ifd0.value_fields[3], static_cast<std::uint32_t>(exif.offset));
  w.patch32(ifd0.value_fields[4], static_cast<std::uint32_t>(gps.offset));
  w.patch32(exif.value_fields[3], static_cast<std::uint32_t>(interop.offset));
  // IFD1 hangs on IFD0's next-directory field and not on a pointer tag. The JPEG's length is known
  // in advance, but its offset exists only once append has placed it, hence the second patch.
  if (!o.thumbnail.empty()) {
    auto ifd1 = w.dir({TiffEntry::shorts(259, {6}), TiffEntry::longs(513, {0}),
                       TiffEntry::longs(514, {static_cast<std::uint32_t>(o.thumbnail.size())})});
    w.patch32(ifd0.next_field, static_cast<std::uint32_t>(ifd1.offset));
    w.patch32(ifd1.value_fields[1], static_cast<std::uint32_t>(w.append(o.thumbnail)));
  }
  return w.bytes();
}

}  // namespace vyx::testkit
