// Sequential byte sources for the PNG readers: a file read through an 8,192-byte buffer, or
// bytes in memory. Skipping past the end succeeds (as a seek does); the next read fails.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/fd.hpp"

namespace vyx::ai_png {

class PngSource {
 public:
  virtual ~PngSource() = default;
  // Exactly n bytes, or false at the end or on an error.
  virtual bool read(std::uint8_t* out, std::size_t n) = 0;
  virtual bool skip(std::uint64_t n) = 0;
  // A fresh source over the same bytes, from their start (the pixel decode reads again).
  virtual std::unique_ptr<PngSource> reopen() const = 0;
};

class PngFileSource final : public PngSource {
 public:
  // A regular file opened for reading; none when it cannot be.
  static std::unique_ptr<PngFileSource> open(const std::filesystem::path& path);
  bool read(std::uint8_t* out, std::size_t n) override;
  bool skip(std::uint64_t n) override;
  std::unique_ptr<PngSource> reopen() const override;

 private:
  PngFileSource(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(8192);
  std::size_t pos_ = 0, end_ = 0;
};

class PngMemorySource final : public PngSource {
 public:
  explicit PngMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read(std::uint8_t* out, std::size_t n) override;
  bool skip(std::uint64_t n) override;
  std::unique_ptr<PngSource> reopen() const override { return std::make_unique<PngMemorySource>(bytes_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace vyx::ai_png
