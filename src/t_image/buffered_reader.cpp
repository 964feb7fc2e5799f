/*
 * Reads bytes and integers from a memory span or a file, with an open descriptor deciding which.
 * The integer and line readers all go through read(), which copies straight from a span, or for a
 * file from a buffered window that fill() moves to the current position.
 */
#include "t_image/buffered_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyx::image {

BufferedReader::BufferedReader(std::span<const std::uint8_t> bytes)
    : memory_(bytes), size_(bytes.size()) {}

BufferedReader::BufferedReader(platform::UniqueFd fd, std::uint64_t size)
    : fd_(std::move(fd)), size_(size) {}

Result<BufferedReader> BufferedReader::open(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::last_sys_error());
  // Opening a directory read-only succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return fail(platform::sys_error(EISDIR));
  return BufferedReader(std::move(fd), std::uint64_t(st.st_size));
}

// Moves the window to `at` and reads until it is full or the file ends, as pread may return less
// than asked. An empty window afterwards means that nothing lies at `at`.
ReadResult<void> BufferedReader::fill(std::uint64_t at) {
  buffer_start_ = at;
  buffer_len_ = 0;
  while (buffer_len_ < kBufferSize) {
    const ssize_t got = ::pread(fd_.get(), buffer_.data() + buffer_len_, kBufferSize - buffer_len_,
                                off_t(at + buffer_len_));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{ReadFailure::system, platform::last_sys_error().message});
    }
    if (got == 0) break;
    buffer_len_ += std::size_t(got);
  }
  return {};
}

ReadResult<void> BufferedReader::read(void* out, std::size_t n) {
  if (n == 0) return {};
  // seek() and skip() do not check the position, so it may lie past the end; testing that first
  // keeps the subtraction from wrapping. This failure leaves the position unchanged.
  if (pos_ > size_ || size_ - pos_ < n) return std::unexpected(ReadFailure{ReadFailure::end_of_data, {}});
  auto* dst = static_cast<std::uint8_t*>(out);
  if (!fd_) {
    std::memcpy(dst, memory_.data() + pos_, n);
    pos_ += n;
    return {};
  }
  while (n > 0) {
    // A read may cross windows: 4 bytes at 8190 with window 0 to 8191 take 2, refill at 8192 and
    // take 2 more. If the refill fails, the position has already moved past the first 2.
    if (pos_ < buffer_start_ || pos_ >= buffer_start_ + buffer_len_) {
      if (auto r = fill(pos_); !r) return r;
      // The file shrank since it was measured.
      if (buffer_len_ == 0) return std::unexpected(ReadFailure{ReadFailure::end_of_data, {}});
    }
    const std::size_t offset = std::size_t(pos_ - buffer_start_);
    const std::size_t take = std::min(n, buffer_len_ - offset);
    std::memcpy(dst, buffer_.data() + offset, take);
    dst += take;
    pos_ += take;
    n -= take;
  }
  return {};
}

namespace {
template <class T, bool big>
ReadResult<T> read_int(BufferedReader& r) {
  std::uint8_t b[sizeof(T)];
  if (auto ok = r.read(b, sizeof b); !ok) return std::unexpected(ok.error());
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Visits the most significant byte first in either order: bytes 12 34 give 0x1234 as
    // big-endian and 0x3412 as little-endian.
    const std::size_t k = big ? i : sizeof(T) - 1 - i;
    v = T((v << 8) | b[k]);
  }
  return v;
}
}  // namespace

ReadResult<std::uint8_t> BufferedReader::u8() { return read_int<std::uint8_t, true>(*this); }
ReadResult<std::uint16_t> BufferedReader::u16be() { return read_int<std::uint16_t, true>(*this); }
ReadResult<std::uint32_t> BufferedReader::u32be() { return read_int<std::uint32_t, true>(*this); }
ReadResult<std::uint64_t> BufferedReader::u64be() { return read_int<std::uint64_t, true>(*this); }
ReadResult<std::uint16_t> BufferedReader::u16le() { return read_int<std::uint16_t, false>(*this); }
ReadResult<std::uint32_t> BufferedReader::u32le() { return read_int<std::uint32_t, false>(*this); }
ReadResult<std::uint64_t> BufferedReader::u64le() { return read_int<std::uint64_t, false>(*this); }

ReadResult<std::string> BufferedReader::line(std::size_t max) {
  std::string out;
  // With max 3, "abc" and its newline still pass because the loop runs once more at size 3; a
  // fourth byte other than the newline makes it malformed. A "\r" stays in the line.
  while (out.size() <= max) {
    VYX_READ(std::uint8_t c, u8());
    if (c == '\n') return out;
    out.push_back(char(c));
  }
  return std::unexpected(ReadFailure{ReadFailure::malformed, "Line too long"});
}

}  // namespace vyx::image
