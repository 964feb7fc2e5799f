// Nikon's AFInfo2 (maker-note tag 0x00B7) of versions 0400 to 0402: the metadata reader does
// not decode these, so the block is read from the type-2 maker note itself ("Nikon\0\2", then
// a TIFF structure at byte 10 whose offsets count from there).
#include <cstring>

#include "t_af_area/af_area.hpp"

namespace vyx::af {
namespace {

class NikonNoteBytes {
 public:
  NikonNoteBytes(std::span<const std::uint8_t> b, bool little) : b_(b), little_(little) {}
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && b_.size() - at >= n; }
  std::uint16_t u16(std::size_t at) const {
    return little_ ? static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8)
                   : static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]);
  }
  std::uint32_t u32(std::size_t at) const {
    return little_ ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                   : std::uint32_t(u16(at)) << 16 | u16(at + 2);
  }

 private:
  std::span<const std::uint8_t> b_;
  bool little_;
};

}  // namespace

std::vector<AfArea> nikon_af_areas(std::span<const std::uint8_t> note, std::int64_t orientation) {
  constexpr std::size_t kTiff = 10;
  constexpr std::uint16_t kAfInfo2 = 0x00B7;
  if (note.size() < kTiff + 8 || std::memcmp(note.data(), "Nikon\0\x02", 7) != 0) return {};
  const bool little = note[kTiff] == 'I' && note[kTiff + 1] == 'I';
  if (!little && !(note[kTiff] == 'M' && note[kTiff + 1] == 'M')) return {};
  const auto tiff = note.subspan(kTiff);
  const NikonNoteBytes b(tiff, little);
  if (b.u16(2) != 42) return {};
  const std::uint64_t dir = b.u32(4);
  if (!b.has(dir, 2)) return {};
  const std::size_t count = std::min<std::size_t>(b.u16(dir), 4096);
  std::span<const std::uint8_t> data;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t e = dir + 2 + i * 12;
    if (!b.has(e, 12)) return {};
    if (b.u16(e) != kAfInfo2) continue;
    const std::uint32_t n = b.u32(e + 4);
    if (b.u16(e + 2) != 7 || n < 4) return {};
    // Four bytes or fewer sit in the entry itself.
    const std::uint64_t at = n <= 4 ? e + 8 : b.u32(e + 8);
    if (!b.has(at, n)) return {};
    data = tiff.subspan(at, n);
    break;
  }
  if (data.size() < 8 || std::memcmp(data.data(), "040", 3) != 0 || data[3] < '0' || data[3] > '2') return {};
  if (data[7] != 1) return {};  // AF coordinates available
  if (data.size() < 75 || data[74] > 1) return {};
  const NikonNoteBytes d(data, little);
  const double W = d.u16(62), H = d.u16(64), X = d.u16(66), Y = d.u16(68), w = d.u16(70), h = d.u16(72);
  if (W == 0 || H == 0) return {};
  auto a = orient_normalized_rect((X - w / 2) / W, (Y - h / 2) / H, w / W, h / H, data[74] == 1, orientation);
  if (!a) return {};
  return {*a};
}

}  // namespace vyx::af
