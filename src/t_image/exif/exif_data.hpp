// EXIF fields as the reader delivers them and the encoder takes them: a tag, the directory it
// sits in (primary, Exif, GPS or interoperability), the image it describes (0 the primary image,
// 1 the thumbnail of IFD1, further numbers the next directories of a TIFF chain) and a typed
// value. `ExifData` is one parsed block with the TIFF bytes it came from.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::exif {

enum class ByteOrder : std::uint8_t { little, big };

// The kind of directory a field was read from or is written to.
enum class Ifd : std::uint8_t { primary, exif, gps, interop };

// The twelve TIFF field types, numbered as in the file.
enum class Type : std::uint16_t {
  byte = 1, ascii = 2, short_ = 3, long_ = 4, rational = 5, sbyte = 6,
  undefined = 7, sshort = 8, slong = 9, srational = 10, float_ = 11, double_ = 12,
};

// Bytes of one element of the type (a rational is two 32-bit numbers); 0 for an unknown type.
std::size_t type_size(std::uint16_t type);

// Directory pointer tags.
inline constexpr std::uint16_t kExifPointer = 34665;
inline constexpr std::uint16_t kGpsPointer = 34853;
inline constexpr std::uint16_t kInteropPointer = 40965;

// A typed value: `count` elements of `type`, kept as little-endian element bytes whatever the
// byte order of the file, so that the encoder can write them in either order.
struct Value {
  Type type = Type::undefined;
  std::vector<std::uint8_t> data;

  std::uint32_t count() const;
  // Element i of an integer type (BYTE, SHORT, LONG and their signed kinds), as a signed
  // 64-bit number; none for other types or an index past the end.
  std::optional<std::int64_t> integer(std::size_t i = 0) const;
  // Numerator and denominator of element i of RATIONAL or SRATIONAL.
  std::optional<std::pair<std::int64_t, std::int64_t>> rational(std::size_t i = 0) const;
  // Element i of any numeric type as a float (a rational as its quotient, inf/NaN kept).
  std::optional<double> number(std::size_t i = 0) const;
  // The bytes of an ASCII (or BYTE/UNDEFINED) value up to the first NUL.
  std::string_view text() const;

  static Value ascii(std::string_view s);                         // NUL appended
  static Value shorts(std::span<const std::uint16_t> v);
  static Value longs(std::span<const std::uint32_t> v);
  static Value rationals(std::span<const std::pair<std::uint32_t, std::uint32_t>> v);
  static Value bytes(Type type, std::span<const std::uint8_t> v);  // BYTE, UNDEFINED, SBYTE
  bool operator==(const Value&) const = default;
};

struct Field {
  std::uint16_t tag = 0;
  Ifd ifd = Ifd::primary;
  std::uint32_t image = 0;
  Value value;
  bool operator==(const Field&) const = default;
};

struct ExifData {
  ByteOrder order = ByteOrder::little;
  std::vector<Field> fields;
  std::vector<std::uint8_t> tiff;  // the TIFF-structured bytes the fields were read from

  // The field with this tag in this directory kind of this image, or null.
  const Field* find(std::uint16_t tag, Ifd ifd, std::uint32_t image = 0) const;
  // The field with this tag in this directory kind of the primary image, else the first one
  // of any image (a thumbnail's, for example).
  const Field* find_primary_first(std::uint16_t tag, Ifd ifd) const;
  // The first field of the image with this tag, in whatever directory kind.
  const Field* find_in_image(std::uint16_t tag, std::uint32_t image) const;
};

}  // namespace vyx::exif
