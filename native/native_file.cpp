/*
 * Opens files by path and reads them whole into a vector, turning an open, read or memory failure
 * into a plain false.
 */
#include "native/native_file.hpp"

#include <new>

std::FILE* native_fopen_utf8(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || *path == '\0') return nullptr;
  return std::fopen(path, mode);
}

bool native_read_file(const char* path, std::vector<std::uint8_t>* out) {
  if (out == nullptr) return false;
  std::FILE* f = native_fopen_utf8(path, "rb");
  if (f == nullptr) return false;
  constexpr std::size_t kChunk = 65536;
  bool complete = false;
  try {
    // Reserve the file's size when the stream can tell it, so the chunks land in one buffer.
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long size = std::ftell(f);
      // Only a hint: the loop below reads to the end whatever size was reported.
      if (size > 0) out->reserve(out->size() + std::size_t(size));
      std::rewind(f);
    }
    for (;;) {
      const std::size_t at = out->size();
      out->resize(at + kChunk);
      const std::size_t got = std::fread(out->data() + at, 1, kChunk, f);
      out->resize(at + got);
      // A short read ends the loop. A file of exactly 65536 bytes takes a second pass that reads
      // 0.
      if (got < kChunk) break;
    }
    // A short read can also come from an error, so both flags are checked. On failure `out` may
    // keep the bytes read so far.
    complete = std::feof(f) != 0 && std::ferror(f) == 0;
  } catch (const std::bad_alloc&) {
    // Caught here so that the stream is still closed below.
    complete = false;
  }
  std::fclose(f);
  return complete;
}
