/*
 * Collects fields per directory and serialises them as one TIFF block. `add` filters and
 * deduplicates, while `write` works on a copy of the directories and leaves the encoder unchanged.
 * It adds pointer entries, sorts and validates, then computes where each directory starts, and
 * finally emits the bytes. The sizing and emitting passes have to agree on directory order, entry
 * size and padding, or the stored offsets point to the wrong place.
 */
#include "t_image/exif/encoder.hpp"

#include <algorithm>

#include "t_image/exif/byte_order.hpp"

namespace vyx::exif {
namespace {

constexpr std::size_t idx(Ifd ifd) { return static_cast<std::size_t>(ifd); }

std::size_t padded(std::size_t n) { return n + (n & 1); }

}  // namespace

bool ExifEncoder::ignores(std::uint16_t tag) {
  switch (tag) {
    case 273: case 279:        // StripOffsets, StripByteCounts
    case 324: case 325:        // TileOffsets, TileByteCounts
    case 513: case 514:        // JPEGInterchangeFormat, JPEGInterchangeFormatLength
    case 330:                  // SubIFDs
    case kExifPointer: case kGpsPointer: case kInteropPointer:
      return true;
    default:
      return false;
  }
}

void ExifEncoder::add(Ifd ifd, std::uint16_t tag, Value value) {
  if (ignores(tag)) return;
  auto& dir = dirs_[idx(ifd)];
  if (std::any_of(dir.begin(), dir.end(), [&](const Entry& e) { return e.tag == tag; })) return;
  dir.push_back({tag, std::move(value)});
}

Result<std::vector<std::uint8_t>> ExifEncoder::write(ByteOrder order) const {
  // The directories to write, pointer entries included, each sorted by tag as TIFF asks.
  std::array<std::vector<Entry>, 4> dirs = dirs_;
  bool has_interop = !dirs[idx(Ifd::interop)].empty();
  // The interoperability directory is reached through a pointer in the Exif one, so its presence
  // forces an Exif directory even if no Exif field was added.
  bool has_exif = !dirs[idx(Ifd::exif)].empty() || has_interop;
  bool has_gps = !dirs[idx(Ifd::gps)].empty();
  if (dirs[idx(Ifd::primary)].empty() && !has_exif && !has_gps)
    return fail("At least one IFD must exist");
  // The zeros are placeholders: the entries must exist before sizing, because each takes 12 bytes,
  // but their target offsets are known later.
  const std::uint32_t zero = 0;
  if (has_exif) dirs[idx(Ifd::primary)].push_back({kExifPointer, Value::longs({&zero, 1})});
  if (has_gps) dirs[idx(Ifd::primary)].push_back({kGpsPointer, Value::longs({&zero, 1})});
  if (has_interop) dirs[idx(Ifd::exif)].push_back({kInteropPointer, Value::longs({&zero, 1})});
  for (auto& dir : dirs) {
    std::stable_sort(dir.begin(), dir.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    for (const auto& e : dir) {
      std::size_t size = type_size(static_cast<std::uint16_t>(e.value.type));
      // Rejecting size 0 here also protects the divisions by `size` further down.
      if (size == 0 || e.value.data.size() % size != 0)
        return failf("EXIF field {:#06x} has an invalid value", e.tag);
    }
  }

  // Offsets first: each directory is followed by its values that do not fit in an entry.
  const Ifd write_order[] = {Ifd::primary, Ifd::exif, Ifd::interop, Ifd::gps};
  std::array<std::uint64_t, 4> offset{};
  std::uint64_t end = 8;
  for (Ifd ifd : write_order) {
    const auto& dir = dirs[idx(ifd)];
    if (dir.empty()) continue;
    offset[idx(ifd)] = end;
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next offset. With a 5-byte
    // ASCII field and the Exif pointer in IFD0, it spans 8 to 38, the text is padded to 6 bytes,
    // and the Exif directory starts at 44.
    end += 2 + 12 * dir.size() + 4;
    for (const auto& e : dir)
      if (e.value.data.size() > 4) end += padded(e.value.data.size());
  }
  // The sum is kept in 64 bits so that this test sees the true size; past it, the offsets fit
  // their 32-bit fields.
  if (end > 0xFFFFFFFFu) return fail("EXIF block is too large");

  std::vector<std::uint8_t> out;
  out.reserve(end);
  if (order == ByteOrder::little) out.insert(out.end(), {'I', 'I', 0x2A, 0x00});
  else out.insert(out.end(), {'M', 'M', 0x00, 0x2A});
  store32(out, 8, order);
  for (Ifd ifd : write_order) {
    const auto& dir = dirs[idx(ifd)];
    if (dir.empty()) continue;
    std::uint64_t values_at = offset[idx(ifd)] + 2 + 12 * dir.size() + 4;
    store16(out, static_cast<std::uint16_t>(dir.size()), order);
    for (const auto& e : dir) {
      auto type = static_cast<std::uint16_t>(e.value.type);
      std::size_t size = type_size(type);
      store16(out, e.tag, order);
      store16(out, type, order);
      store32(out, static_cast<std::uint32_t>(e.value.data.size() / size), order);
      std::uint32_t pointer = 0;
      if (e.tag == kExifPointer && ifd == Ifd::primary) pointer = offset[idx(Ifd::exif)];
      else if (e.tag == kGpsPointer && ifd == Ifd::primary) pointer = offset[idx(Ifd::gps)];
      else if (e.tag == kInteropPointer && ifd == Ifd::exif) pointer = offset[idx(Ifd::interop)];
      // Real offsets start at 8, so 0 can mean that the entry is no pointer.
      if (pointer != 0) {
        store32(out, pointer, order);
      } else if (e.value.data.size() > 4) {
        store32(out, static_cast<std::uint32_t>(values_at), order);
        values_at += padded(e.value.data.size());
      } else {
        std::uint8_t inline_value[4] = {};
        copy_to_little_endian(e.value.data.data(), inline_value, e.value.data.size() / size, size, type, order);
        out.insert(out.end(), inline_value, inline_value + 4);
      }
    }
    store32(out, 0, order);  // no next directory: the block has no IFD1
    // Same order and padding as the `values_at` steps above, so that the bytes land at the offsets
    // already written.
    for (const auto& e : dir) {
      if (e.value.data.size() <= 4) continue;
      auto type = static_cast<std::uint16_t>(e.value.type);
      std::size_t size = type_size(type);
      std::size_t at = out.size();
      out.resize(at + padded(e.value.data.size()), 0);
      copy_to_little_endian(e.value.data.data(), out.data() + at, e.value.data.size() / size, size, type, order);
    }
  }
  return out;
}

}  // namespace vyx::exif
