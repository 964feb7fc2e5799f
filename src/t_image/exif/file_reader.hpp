// Positioned reads of one open file for the EXIF readers: exact reads, reads of up to n bytes
// and skips, with the OS text on failure. Also a reader over a byte range of the file, buffered
// 8 KiB at a time, for the headers of embedded images.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "platform/fd.hpp"
#include "t_image/exif/embedded_image_size.hpp"

namespace vyx::exif {

class FileReader {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);

  // Exactly n bytes at the current position ("failed to fill whole buffer" at the end).
  Result<std::vector<std::uint8_t>> read_exact(std::size_t n);
  // Up to n bytes (fewer at the end of the file).
  Result<std::vector<std::uint8_t>> read_up_to(std::size_t n);
  // Exactly n bytes at `offset`, the position left unchanged.
  Result<std::vector<std::uint8_t>> read_at(std::uint64_t offset, std::size_t n) const;
  Status skip(std::uint64_t n);
  Result<std::uint64_t> size() const;
  int fd() const { return fd_.get(); }

 private:
  explicit FileReader(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
  std::uint64_t pos_ = 0;
};

// Sequential reads inside [offset, offset + length) of an open file, 8 KiB per system call.
class RangeReader final : public ByteSource {
 public:
  RangeReader(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), pos_(offset), end_(offset + length) {}
  // Fills `out` with n bytes; false at the end of the range or on a read error.
  bool read(std::uint8_t* out, std::size_t n) override;
  bool skip(std::uint64_t n) override;

 private:
  bool fill();
  int fd_;
  std::uint64_t pos_, end_;  // file position of the buffer's end, and the range's end
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0;
};

}  // namespace vyx::exif
