/*
 * Reads byte ranges of an open file with pread, so the descriptor's own file offset is neither
 * used nor moved. FileReader keeps a position of its own and returns vectors, while RangeReader
 * streams a bounded range through a buffer that fill() replaces once read() has used it up. Both
 * go through pread_full, which returns a short count at the end of the file and an error only when
 * the system call fails.
 */
#include "t_image/exif/file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_info.hpp"

namespace vyx::exif {
namespace {

// pread until n bytes or the end of the file.
Result<std::size_t> pread_full(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    // A call interrupted by a signal is no failure, so the same remainder is asked for again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(platform::last_sys_error());
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::last_sys_error());
  return FileReader(platform::UniqueFd(fd));
}

Result<std::vector<std::uint8_t>> FileReader::read_up_to(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  VYX_TRY(std::size_t got, pread_full(fd_.get(), out.data(), n, pos_));
  out.resize(got);
  pos_ += got;
  return out;
}

Result<std::vector<std::uint8_t>> FileReader::read_exact(std::size_t n) {
  VYX_TRY(auto out, read_up_to(n));
  // The position has already moved past the bytes that were read; a failed exact read does not
  // rewind it.
  if (out.size() != n) return fail("failed to fill whole buffer");
  return out;
}

Result<std::vector<std::uint8_t>> FileReader::read_at(std::uint64_t offset, std::size_t n) const {
  std::vector<std::uint8_t> out(n);
  VYX_TRY(std::size_t got, pread_full(fd_.get(), out.data(), n, offset));
  if (got != n) return fail("failed to fill whole buffer");
  return out;
}

Status FileReader::skip(std::uint64_t n) {
  pos_ += n;  // positioned reads: a skip past the end shows at the next read
  return ok();
}

Result<std::uint64_t> FileReader::size() const {
  auto st = platform::stat_fd(fd_.get());
  if (!st) return fail(st.error());
  return st->size;
}

bool RangeReader::fill() {
  if (pos_ >= end_) return false;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(8192, end_ - pos_));
  buf_.resize(want);
  auto got = pread_full(fd_, buf_.data(), want, pos_);
  if (!got || *got == 0) return false;
  buf_.resize(*got);
  pos_ += *got;
  at_ = 0;
  return true;
}

bool RangeReader::read(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (at_ == buf_.size() && !fill()) return false;
    std::size_t take = std::min(n, buf_.size() - at_);
    std::copy_n(buf_.data() + at_, take, out);
    at_ += take;
    out += take;
    n -= take;
  }
  return true;
}

bool RangeReader::skip(std::uint64_t n) {
  // Unread buffered bytes are used up first because pos_ already lies past them. With 100 left in
  // the buffer, a skip of 300 empties it and moves pos_ by 200.
  std::uint64_t in_buffer = buf_.size() - at_;
  if (n <= in_buffer) {
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  n -= in_buffer;
  at_ = buf_.size();
  // Comparing with the distance left avoids a sum that could wrap for a huge n; landing exactly on
  // end_ succeeds.
  if (n > end_ - pos_) return false;
  pos_ += n;
  return true;
}

}  // namespace vyx::exif
