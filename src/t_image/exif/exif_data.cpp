/*
 * Stores and decodes typed EXIF values and looks fields up. The numeric builders append elements
 * as little-endian bytes and the accessors load them back the same way, so the result does not
 * depend on the machine's byte order. Indexed accessors check against `count`, which is 0 for an
 * unknown type, and report a mismatch as none. The lookups are linear, take the first match in
 * stored order and return pointers into `fields`, which dangle once that vector reallocates.
 */
#include "t_image/exif/exif_data.hpp"

#include <bit>
#include <cstring>

namespace vyx::exif {
namespace {

template <class T>
T load_le(const std::uint8_t* p) {
  T v{};
  // Copied rather than cast, as `p` may not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <class T>
void store_le(std::vector<std::uint8_t>& out, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

}  // namespace

std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

std::uint32_t Value::count() const {
  auto size = type_size(static_cast<std::uint16_t>(type));
  // Whole elements only: 7 bytes of SHORT count as 3, and the odd byte is out of reach of the
  // indexed accessors.
  return size == 0 ? 0 : static_cast<std::uint32_t>(data.size() / size);
}

std::optional<std::int64_t> Value::integer(std::size_t i) const {
  if (i >= count()) return std::nullopt;
  const std::uint8_t* p = data.data() + i * type_size(static_cast<std::uint16_t>(type));
  switch (type) {
    case Type::byte: return *p;
    // The cast decides the sign: byte 0xFF reads as 255 for BYTE and as -1 here.
    case Type::sbyte: return static_cast<std::int8_t>(*p);
    case Type::short_: return load_le<std::uint16_t>(p);
    case Type::sshort: return load_le<std::int16_t>(p);
    case Type::long_: return load_le<std::uint32_t>(p);
    case Type::slong: return load_le<std::int32_t>(p);
    default: return std::nullopt;
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> Value::rational(std::size_t i) const {
  if (i >= count()) return std::nullopt;
  const std::uint8_t* p = data.data() + i * 8;
  if (type == Type::rational) return std::pair<std::int64_t, std::int64_t>{load_le<std::uint32_t>(p), load_le<std::uint32_t>(p + 4)};
  if (type == Type::srational) return std::pair<std::int64_t, std::int64_t>{load_le<std::int32_t>(p), load_le<std::int32_t>(p + 4)};
  return std::nullopt;
}

std::optional<double> Value::number(std::size_t i) const {
  if (auto n = integer(i)) return static_cast<double>(*n);
  // 7/2 gives 3.5, while 1/0 becomes inf and 0/0 NaN, so callers that need a finite number must
  // test for it.
  if (auto r = rational(i)) return static_cast<double>(r->first) / static_cast<double>(r->second);
  if (i >= count()) return std::nullopt;
  if (type == Type::float_) return static_cast<double>(std::bit_cast<float>(load_le<std::uint32_t>(data.data() + i * 4)));
  if (type == Type::double_) return std::bit_cast<double>(load_le<std::uint64_t>(data.data() + i * 8));
  return std::nullopt;
}

std::string_view Value::text() const {
  if (type != Type::ascii && type != Type::byte && type != Type::undefined) return {};
  std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
  // Without a NUL, `find` gives npos and the whole value is kept. The view borrows from `data` and
  // must not outlive it.
  return s.substr(0, s.find('\0'));
}

Value Value::ascii(std::string_view s) {
  Value v{Type::ascii, {s.begin(), s.end()}};
  // The NUL is part of the count, so "Hi" is stored as 3 elements.
  v.data.push_back(0);
  return v;
}

Value Value::shorts(std::span<const std::uint16_t> values) {
  Value v{Type::short_, {}};
  for (auto x : values) store_le(v.data, x);
  return v;
}

Value Value::longs(std::span<const std::uint32_t> values) {
  Value v{Type::long_, {}};
  for (auto x : values) store_le(v.data, x);
  return v;
}

Value Value::rationals(std::span<const std::pair<std::uint32_t, std::uint32_t>> values) {
  Value v{Type::rational, {}};
  for (auto [n, d] : values) {
    store_le(v.data, n);
    store_le(v.data, d);
  }
  return v;
}

Value Value::bytes(Type type, std::span<const std::uint8_t> values) {
  return Value{type, {values.begin(), values.end()}};
}

const Field* ExifData::find(std::uint16_t tag, Ifd ifd, std::uint32_t image) const {
  for (const auto& f : fields)
    if (f.tag == tag && f.ifd == ifd && f.image == image) return &f;
  return nullptr;
}

const Field* ExifData::find_primary_first(std::uint16_t tag, Ifd ifd) const {
  // Image 0 is tried first because stored order alone could put another image's field ahead.
  if (const Field* f = find(tag, ifd, 0)) return f;
  for (const auto& f : fields)
    if (f.tag == tag && f.ifd == ifd) return &f;
  return nullptr;
}

const Field* ExifData::find_in_image(std::uint16_t tag, std::uint32_t image) const {
  for (const auto& f : fields)
    if (f.tag == tag && f.image == image) return &f;
  return nullptr;
}

}  // namespace vyx::exif
