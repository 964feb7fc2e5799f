// Small pictures, videos and a DNG written at test time for the clipboard tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "t_image/encode.hpp"
#include "t_image/image.hpp"
#include "testkit/dng_writer.hpp"
#include "testkit/testkit.hpp"

namespace vyx::testing_pasteboard {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the caller goes on to read it.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of one colour and the given size.
inline fs::path write_jpeg(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint8_t red = 200) {
  image::Image picture(image::Layout::rgb8, width, height);
  // Three bytes make one pixel in rgb8, so each step sets one pixel's red, green and blue.
  for (std::size_t i = 0; i < picture.bytes().size(); i += 3) {
    picture.bytes()[i] = red;
    picture.bytes()[i + 1] = 40;
    picture.bytes()[i + 2] = 90;
  }
  write_bytes(path, *image::encode_jpeg(picture));
  return path;
}

// The default content cannot be decoded, so a file made this way is a picture or a video by its
// name alone. The tests use that for videos and for a broken JPEG.
inline fs::path write_file(const fs::path& path, const std::string& content = "not a picture") {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

inline fs::path write_dng(const fs::path& path) {
  write_bytes(path, testkit::make_dng({}));
  return path;
}

}  // namespace vyx::testing_pasteboard
