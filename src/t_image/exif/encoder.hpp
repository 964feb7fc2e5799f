// The EXIF block encoder: fields are handed one by one to IFD0, the Exif, GPS or
// interoperability directory, and `write` lays them out as a fresh TIFF structure in the chosen
// byte order, with the pointer tags to the sub-directories written by the encoder at their new
// offsets. Layout tags of the source (strips, tiles, the thumbnail offset and length, the
// sub-directory pointers) are ignored, since their offsets would point into the old file.
// There is no IFD1: a block written here carries no thumbnail.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "t_image/exif/exif_data.hpp"

namespace vyx::exif {

class ExifEncoder {
 public:
  // Adds a field to the directory; the first field of a tag in a directory wins.
  void add(Ifd ifd, std::uint16_t tag, Value value);
  void add(const Field& f) { add(f.ifd, f.tag, f.value); }

  // The block: "II" 2A 00 08 00 00 00 or "MM" 00 2A 00 00 00 08, IFD0 at offset 8, then the
  // Exif, interoperability and GPS directories that have fields. Fails with "At least one IFD
  // must exist" when no field was kept.
  Result<std::vector<std::uint8_t>> write(ByteOrder order) const;

  // Whether the encoder drops this tag whatever the directory (strip, tile, thumbnail and
  // sub-directory pointer tags).
  static bool ignores(std::uint16_t tag);

 private:
  struct Entry {
    std::uint16_t tag;
    Value value;
  };
  std::array<std::vector<Entry>, 4> dirs_;  // indexed by Ifd
};

}  // namespace vyx::exif
