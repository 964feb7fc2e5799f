#include "t_utils/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace vyx::utils {

std::optional<std::string> inflate_limited(std::string_view in, std::size_t limit, StreamFormat format) {
  z_stream z{};
  // 15 window bits; +16 reads a gzip header and trailer instead of zlib's.
  if (inflateInit2(&z, format == StreamFormat::gzip ? 15 + 16 : 15) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // Inputs here are far below 4 GiB; a longer one is read only as far as its first 4 GiB.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
  int rc = Z_OK;
  char buf[16384];
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > limit) break;
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // the stream ends early
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace vyx::utils
