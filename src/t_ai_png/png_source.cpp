/*
 * Gives the PNG readers exact-length reads and forward skips over a file or a memory span. The
 * file source keeps the descriptor's offset at the end of what it has buffered, and read and skip
 * both rely on that to find the logical position.
 */
#include "t_ai_png/png_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyx::ai_png {

std::unique_ptr<PngFileSource> PngFileSource::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO with a picture's name cannot hang the reader; a regular
  // file reads as usual.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PngFileSource>(new PngFileSource(path, std::move(fd)));
}

// Loops because one ::read may return fewer bytes than asked. On failure part of out may already
// be written and the position has moved.
bool PngFileSource::read(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      if (n >= buf_.size()) {  // large reads go straight into the caller's memory
        ssize_t got = ::read(fd_.get(), out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        continue;
      }
      ssize_t got = ::read(fd_.get(), buf_.data(), buf_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(out, buf_.data() + pos_, take);
    pos_ += take;
    out += take;
    n -= take;
  }
  return true;
}

bool PngFileSource::skip(std::uint64_t n) {
  std::uint64_t buffered = end_ - pos_;
  if (n <= buffered) {
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // The descriptor is already past the buffered bytes, so only the rest is sought: with 100
  // buffered, skipping 300 seeks 200. Emptying the buffer makes the next read start at the new
  // offset.
  pos_ = end_ = 0;
  return ::lseek(fd_.get(), static_cast<off_t>(n - buffered), SEEK_CUR) >= 0;
}

std::unique_ptr<PngSource> PngFileSource::reopen() const { return open(path_); }

bool PngMemorySource::read(std::uint8_t* out, std::size_t n) {
  // skip may leave pos_ beyond the end; the first test keeps the subtraction from wrapping to a
  // huge size.
  if (pos_ > bytes_.size() || bytes_.size() - pos_ < n) return false;
  if (n) std::memcpy(out, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool PngMemorySource::skip(std::uint64_t n) {
  pos_ += n;
  return true;
}

}  // namespace vyx::ai_png
