// Random access to a file or a byte span through an 8 KiB buffer: the header readers (image
// sizes, ISO BMFF boxes, EXIF blocks) read a few bytes here and there without a system call for
// each. A failure says whether the data ended early or the system failed.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "platform/fd.hpp"

namespace vyx::image {

struct ReadFailure {
  enum Kind : std::uint8_t {
    end_of_data,  // the bytes ended before what was asked
    malformed,    // the bytes do not make sense (message says what, for diagnostics)
    system,       // the system failed; message is its text
  };
  Kind kind = end_of_data;
  std::string message;
};
template <class T>
using ReadResult = std::expected<T, ReadFailure>;

class BufferedReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Over bytes the caller keeps alive.
  explicit BufferedReader(std::span<const std::uint8_t> bytes);
  // Opens the file; the error is the system's text.
  static Result<BufferedReader> open(const std::filesystem::path& path);

  BufferedReader(BufferedReader&&) = default;
  BufferedReader& operator=(BufferedReader&&) = default;

  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  void skip(std::uint64_t n) { pos_ += n; }

  // Exactly n bytes at the current position, or end_of_data.
  ReadResult<void> read(void* out, std::size_t n);
  ReadResult<std::uint8_t> u8();
  ReadResult<std::uint16_t> u16be();
  ReadResult<std::uint32_t> u32be();
  ReadResult<std::uint64_t> u64be();
  ReadResult<std::uint16_t> u16le();
  ReadResult<std::uint32_t> u32le();
  ReadResult<std::uint64_t> u64le();
  // A line up to "\n" (not included), at most `max` bytes; end_of_data when no newline comes.
  ReadResult<std::string> line(std::size_t max);

 private:
  BufferedReader(platform::UniqueFd fd, std::uint64_t size);
  ReadResult<void> fill(std::uint64_t at);

  platform::UniqueFd fd_;
  std::span<const std::uint8_t> memory_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_len_ = 0;
};

// Unwraps a ReadResult inside a function returning ReadResult.
#define VYX_READ(decl, expr)                                          \
  auto VYX_CONCAT(vyx_read_, __LINE__) = (expr);                      \
  if (!VYX_CONCAT(vyx_read_, __LINE__))                               \
    return std::unexpected(std::move(VYX_CONCAT(vyx_read_, __LINE__)).error()); \
  decl = *VYX_CONCAT(vyx_read_, __LINE__)

// The same for a ReadResult<void>.
#define VYX_READ_OK(expr)                                              \
  do {                                                                 \
    auto vyx_read_ok_ = (expr);                                        \
    if (!vyx_read_ok_) return std::unexpected(std::move(vyx_read_ok_).error()); \
  } while (0)

}  // namespace vyx::image
