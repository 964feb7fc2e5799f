// Plain records that cross the wrappers' flat boundary, and the one function that frees the
// bytes a wrapper handed out. Every buffer of a NativeImageBuffer comes from malloc.
#pragma once
#include <cstdint>

struct NativeImageBuffer {
  std::uint8_t* data;     // owned by the caller after a successful call; null when no bytes
  std::uint32_t size;     // bytes at data
  std::uint32_t format;   // thumbnail: 1 JPEG, 2 8-bit bitmap, 3 16-bit bitmap; render: 1 JPEG, 2 bitmap
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t colors;   // samples per pixel
  std::uint16_t bits;     // bits per sample
  std::int32_t flip;      // LibRaw's flip code (0, 3, 5, 6)
};

// Frees a buffer handed out by a wrapper; null is ignored.
void native_buffer_free(void* data);
