#include "t_motion_photo/motion_photo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "platform/guarded_map.hpp"
#include "t_utils/byte_search.hpp"
#include "t_utils/text.hpp"

namespace vyx::motion {
namespace {

thread_local std::uint64_t t_bytes_read = 0;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

platform::UniqueFd open_read(const std::filesystem::path& path) {
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// pread until `n` bytes or the end; none on an error.
std::optional<std::size_t> read_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  t_bytes_read += done;
  return done;
}

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Both tests of the marker pass and the full scan at type position p.
bool qualifies(Bytes buf, std::size_t p) { return has_ftyp_at(buf, p) && find_jpeg_eoi(buf, p - 4); }

// What the XMP scan of some bytes found, and whether "MotionPhoto" stands in them at all.
struct XmpScan {
  std::optional<std::uint64_t> start;
  bool names_motion_photo = false;
};

XmpScan scan_xmp(Bytes t, std::uint64_t file_size) {
  std::string_view text(reinterpret_cast<const char*>(t.data()), t.size());
  XmpScan out;
  for (std::size_t from = 0;;) {
    const std::size_t i = utils::find_byte_pattern(t, "MotionPhoto", from);
    if (i == t.size()) break;
    out.names_motion_photo = true;
    from = i + 11;
    std::size_t low = i > 4096 ? i - 4096 : 0;
    std::optional<std::size_t> open;
    for (std::size_t k = i; k > low;)
      if (text[--k] == '<') {
        open = k;
        break;
      }
    if (!open) continue;
    auto window = text.substr(i, 4096);
    auto close = window.find('>');
    if (close == std::string_view::npos) continue;
    std::string_view tag = text.substr(*open, i + close + 1 - *open);
    if (!utils::is_valid_utf8(tag)) continue;
    auto length = find_xml_attr(tag, "ItemLength");
    if (!length) length = find_xml_attr(tag, "Item:Length");
    if (length) {
      if (*length <= file_size) out.start = file_size - *length;
      return out;
    }
  }
  const std::size_t m = utils::find_byte_pattern(t, "MicroVideoOffset");
  if (m == t.size()) return out;
  auto v = parse_xml_attr_value(text, m + 16);
  if (v && *v <= file_size) out.start = file_size - *v;
  return out;
}

// Steps 5-7 over the whole file, with what the XMP scan of all of it found.
std::optional<std::uint64_t> whole_file_start(Bytes buf, const XmpScan& scan) {
  const std::optional<std::uint64_t>& xmp = scan.start;
  if (xmp && *xmp <= SIZE_MAX - 4 && has_ftyp_at(buf, *xmp + 4)) return xmp;
  // The trailer marker begins with "MotionPhoto": bytes without that name have no marker, and
  // the backward search for it, which stops at every "M" of the image data, is spared.
  if (scan.names_motion_photo && buf.size() >= 16) {
    const std::size_t at = utils::find_last_byte_pattern(buf, "MotionPhoto_Data");
    if (at != buf.size()) {
      std::size_t e = at + 16;
      std::size_t w = std::min(e + 65536, buf.size());
      for (std::size_t p = e; p + 8 <= w; ++p)
        if (p >= 4 && qualifies(buf, p)) return p - 4;
    }
  }
  // Only a place holding "ftyp" can qualify: jump from one to the next.
  std::optional<std::uint64_t> last;
  for (std::size_t p = 0; p + 8 <= buf.size();) {
    p = utils::find_byte_pattern(buf, "ftyp", p);
    if (p + 8 > buf.size()) break;
    if (p >= 4 && qualifies(buf, p)) {
      last = p - 4;
      p += 8;
    } else {
      ++p;
    }
  }
  return last;
}

}  // namespace

std::uint64_t bytes_read_on_this_thread() { return t_bytes_read; }
void reset_bytes_read_on_this_thread() { t_bytes_read = 0; }

bool is_video_brand(Bytes b) {
  static const char* brands[] = {"3gp4", "3gp5", "M4V ", "M4VH", "MSNV", "avc1", "dash",
                                 "iso2", "iso4", "iso5", "iso6", "isom", "mp41", "mp42"};
  if (b.size() < 4) return false;
  for (const char* brand : brands)
    if (std::memcmp(b.data(), brand, 4) == 0) return true;
  return false;
}

bool has_ftyp_at(Bytes buf, std::size_t p) {
  if (p < 4 || p > buf.size() || buf.size() - p < 8) return false;
  if (std::memcmp(buf.data() + p, "ftyp", 4) != 0) return false;
  std::uint32_t size = be32(buf.data() + p - 4);
  if (size < 16 || size > buf.size() - (p - 4)) return false;
  return is_video_brand(buf.subspan(p + 4, 4));
}

bool find_jpeg_eoi(Bytes buf, std::size_t limit) {
  std::size_t n = std::min(limit, buf.size());
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD9) return true;
  return false;
}

std::optional<std::size_t> find_bytes(Bytes h, std::string_view needle) {
  auto it = std::search(h.begin(), h.end(), needle.begin(), needle.end());
  if (it == h.end()) return std::nullopt;
  return static_cast<std::size_t>(it - h.begin());
}

std::optional<std::uint64_t> parse_xml_attr_value(std::string_view t, std::size_t pos) {
  while (pos < t.size() && is_ws(t[pos])) ++pos;
  if (pos >= t.size() || t[pos] != '=') return std::nullopt;
  ++pos;
  while (pos < t.size() && is_ws(t[pos])) ++pos;
  if (pos >= t.size() || (t[pos] != '"' && t[pos] != '\'')) return std::nullopt;
  char quote = t[pos++];
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; pos < t.size() && t[pos] != quote; ++pos, ++digits) {
    char c = t[pos];
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (digits == 0) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> find_xml_attr(std::string_view text, std::string_view name) {
  auto at = text.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  return parse_xml_attr_value(text, at + name.size());
}

std::optional<std::uint64_t> scan_motion_photo_xmp(Bytes t, std::uint64_t file_size) {
  return scan_xmp(t, file_size).start;
}

bool read_ftyp_at(const std::filesystem::path& path, std::uint64_t offset) {
  auto fd = open_read(path);
  if (!fd) return false;
  std::uint8_t h[12];
  auto got = read_at(fd.get(), h, 12, offset);
  if (!got || *got != 12) return false;
  return be32(h) >= 16 && std::memcmp(h + 4, "ftyp", 4) == 0 && is_video_brand(Bytes(h + 8, 4));
}

std::optional<std::uint64_t> detect_motion_photo(const std::filesystem::path& path) {
  auto st = platform::stat_path(path);
  if (!st || st->size < kMinFileSize) return std::nullopt;
  const std::uint64_t size = st->size;
  // One descriptor for the last two bytes and the head.
  auto fd = open_read(path);
  if (!fd) return std::nullopt;
  {
    std::uint8_t tail[2];
    auto got = read_at(fd.get(), tail, 2, size - 2);
    if (!got || *got != 2) return std::nullopt;
    if (tail[0] == 0xFF && tail[1] == 0xD9) return std::nullopt;
  }
  {
    // Left uninitialised: it is read over at once, and clearing a megabyte per photo shows in an import.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(want);
    auto got = read_at(fd.get(), buffer.get(), want, 0);
    if (got) {
      const Bytes head(buffer.get(), *got);
      const XmpScan scan = scan_xmp(head, size);
      const auto& xmp = scan.start;
      if (xmp && size - *xmp >= kMinVideoSize && read_ftyp_at(path, *xmp)) return xmp;
      // A file no longer than the head is already read in full: scan it without mapping it again.
      if (*got == size) {
        auto start = whole_file_start(head, scan);
        if (start && size >= *start && size - *start >= kMinVideoSize) return start;
        return std::nullopt;
      }
    }
  }
  // The whole file, mapped rather than copied; a file cut short meanwhile answers none.
  fd = open_read(path);
  if (!fd) return std::nullopt;
  auto now = platform::stat_fd(fd.get());
  if (!now || now->size == 0) return std::nullopt;
  auto map = platform::GuardedMapping::map(fd.get(), static_cast<std::size_t>(now->size));
  if (!map) return std::nullopt;
  Bytes all(reinterpret_cast<const std::uint8_t*>(map->bytes().data()), map->bytes().size());
  auto start = whole_file_start(all, scan_xmp(all, all.size()));
  t_bytes_read += all.size();
  if (map->truncated()) return std::nullopt;
  if (start && size >= *start && size - *start >= kMinVideoSize) return start;
  return std::nullopt;
}

}  // namespace vyx::motion
