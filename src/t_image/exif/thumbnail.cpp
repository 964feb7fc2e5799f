/*
 * Picks one embedded image out of a file's EXIF directories and returns its bytes with size and
 * orientation. A file that itself starts as TIFF is read in pieces: the directory chain is walked
 * to learn how long a prefix to parse, the candidates are probed in the file, and then the chosen
 * range is loaded. Other files go through read_file_exif, and offsets then refer to the EXIF block
 * in memory. Both paths share candidates(), choose() and finish(), and differ in the byte source
 * and its bound.
 */
#include "t_image/exif/thumbnail.hpp"

#include <algorithm>
#include <unordered_set>

#include "t_image/exif/byte_order.hpp"
#include "t_image/exif/containers.hpp"
#include "t_image/exif/embedded_image_size.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/exif/file_reader.hpp"
#include "t_image/exif/tiff_reader.hpp"

namespace vyx::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

struct Candidate {
  std::uint64_t offset, length;
  std::uint32_t width, height, orientation;
  std::uint64_t long_side() const { return std::max(width, height); }
  // One factor is widened first, so the product is formed in 64 bits and cannot overflow.
  std::uint64_t pixels() const { return std::uint64_t(width) * height; }
};

bool is_tiff_signature(Bytes b) {
  return b.size() >= 4 && ((b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0x00) ||
                           (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0x00 && b[3] == 0x2A));
}

// Candidates of directories 0..7; `open_range` gives a reader over [offset, offset + length) of
// the bytes the offsets refer to, whose size is `bound`.
template <class OpenRange>
std::vector<Candidate> candidates(const ExifData& exif, std::uint64_t bound, OpenRange open_range) {
  std::vector<Candidate> out;
  for (std::uint32_t i = 0; i < kThumbnailDirectories; ++i) {
    // Tags 513 and 514 hold the start and the length of a JPEG; a directory needs both to give a
    // candidate.
    const Field* off_f = exif.find(513, Ifd::primary, i);
    const Field* len_f = exif.find(514, Ifd::primary, i);
    if (!off_f || !len_f) continue;
    auto off = off_f->value.integer(0), len = len_f->value.integer(0);
    if (!off || !len || *off < 0 || *len < 0) continue;
    auto offset = static_cast<std::uint64_t>(*off), length = static_cast<std::uint64_t>(*len);
    // The offset is tested before the subtraction, so bound - offset cannot wrap. With a bound of
    // 1000 and an offset of 900, a length of 100 passes and 101 is rejected.
    if (length < kMinEmbeddedLength || length > kMaxEmbeddedLength || offset > bound || length > bound - offset)
      continue;
    auto reader = open_range(offset, length);
    auto size = embedded_image_size(*reader);
    if (!size || size->first == 0 || size->second == 0 ||
        std::uint64_t(size->first) * size->second > kMaxEmbeddedPixels)
      continue;
    // Tag 274 is the orientation; when it is absent or outside 1..8, the upright value 1 stands.
    std::uint32_t orientation = 1;
    if (const Field* o = exif.find(274, Ifd::primary, i))
      if (auto v = o->value.integer(0); v && *v >= 1 && *v <= 8) orientation = static_cast<std::uint32_t>(*v);
    out.push_back({offset, length, size->first, size->second, orientation});
  }
  return out;
}

// The result points into the list, which must outlive it, and is null for an empty list. With long
// sides 160, 1024 and 3000, a target of 800 picks 1024 and a target of 4000 picks 3000.
const Candidate* choose(const std::vector<Candidate>& list, std::optional<std::uint32_t> target) {
  const Candidate* best = nullptr;
  if (target) {
    for (const auto& c : list)  // the smallest that reaches the target, the first on a tie
      if (c.long_side() >= *target && (!best || c.long_side() < best->long_side())) best = &c;
    if (best) return best;
    for (const auto& c : list)  // else the largest, the later on a tie
      if (!best || c.long_side() >= best->long_side()) best = &c;
    return best;
  }
  for (const auto& c : list)
    if (!best || c.pixels() >= best->pixels()) best = &c;
  return best;
}

ExifThumbnail finish(const Candidate& c, std::vector<std::uint8_t> bytes) {
  ExifThumbnail t{std::move(bytes), c.width, c.height, c.orientation};
  // An orientation stored in the embedded image itself overrides the one from its directory. The
  // parse uses t.bytes because the parameter has been moved from by now.
  if (auto own = parse_container(t.bytes))
    if (auto o = primary_orientation(own->data); o && *o >= 1 && *o <= 8) t.orientation = *o;
  return t;
}

// The end of the directory chain (the largest directory end), walked within `limit`.
Result<std::uint64_t> chain_end(const FileReader& f, Bytes header, std::uint64_t limit) {
  ByteOrder order = header[0] == 0x49 ? ByteOrder::little : ByteOrder::big;
  std::uint64_t offset = load32(header.data() + 4, order), end = 0;
  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 0; i < kThumbnailDirectories; ++i) {
    // A link back to a visited directory would loop, so it ends the walk, as does one beyond the
    // limit; the end found so far is kept.
    if (offset == 0 || !seen.insert(offset).second || offset + 2 > limit) break;
    VYX_TRY(auto count_bytes, f.read_at(offset, 2));
    std::uint64_t count = load16(count_bytes.data(), order);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link: at offset 8 with 10
    // entries it ends at 8 + 2 + 120 + 4 = 134.
    std::uint64_t dir_end = offset + 2 + 12 * count + 4;
    if (dir_end > limit) break;
    end = std::max(end, dir_end);
    VYX_TRY(auto next, f.read_at(dir_end - 4, 4));
    offset = load32(next.data(), order);
  }
  return end;
}

}  // namespace

Result<std::optional<ExifThumbnail>> read_exif_thumbnail(const std::filesystem::path& path,
                                                         std::optional<std::uint32_t> target) {
  VYX_TRY(auto f, FileReader::open(path));
  VYX_TRY(auto magic, f.read_exact(4));
  if (is_tiff_signature(magic)) {
    VYX_TRY(std::uint64_t file_size, f.size());
    VYX_TRY(auto header, f.read_at(0, 8));
    if (!is_tiff_signature(header)) return fail("Not a classic TIFF file");
    std::uint64_t limit = std::min(file_size, kDirectoryChainLimit);
    VYX_TRY(std::uint64_t end, chain_end(f, header, limit));
    // The end never exceeds the limit, which never exceeds the file size, so this exact read asks
    // for no more than the size just measured.
    std::uint64_t prefix_len = std::max(end, std::min<std::uint64_t>(file_size, kExifPrefixBytes));
    VYX_TRY(auto prefix, f.read_at(0, static_cast<std::size_t>(prefix_len)));
    auto parsed = parse_tiff(prefix);
    if (!parsed) return fail(parsed.error());
    // The bound is the size of the file rather than of the parsed prefix, since image data may lie
    // far behind the directories.
    auto list = candidates(parsed->data, file_size, [&](std::uint64_t off, std::uint64_t len) {
      return std::make_unique<RangeReader>(f.fd(), off, len);
    });
    const Candidate* c = choose(list, target);
    if (!c) return std::nullopt;
    VYX_TRY(auto bytes, f.read_at(c->offset, static_cast<std::size_t>(c->length)));
    return finish(*c, std::move(bytes));
  }
  // For these files, EXIF data that cannot be obtained means no thumbnail rather than an error.
  auto exif = read_file_exif(path);
  if (!exif) return std::nullopt;
  Bytes tiff = exif->tiff;
  auto list = candidates(*exif, tiff.size(), [&](std::uint64_t off, std::uint64_t len) {
    return std::make_unique<MemorySource>(tiff.subspan(off, len));
  });
  const Candidate* c = choose(list, target);
  if (!c) return std::nullopt;
  auto chosen = tiff.subspan(c->offset, c->length);
  return finish(*c, {chosen.begin(), chosen.end()});
}

Result<std::optional<ExifThumbnail>> read_exif_thumbnail_default(const std::filesystem::path& path) {
  return read_exif_thumbnail(path, std::nullopt);
}

}  // namespace vyx::exif
