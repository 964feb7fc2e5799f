// The libjpeg-turbo wrapper: decode a JPEG file to 8-bit RGB at the cheapest DCT scale that still
// covers a target size, and encode 8-bit RGB to baseline JPEG bytes in memory. Neither function
// throws or exits; a failure answers false / 0 with a NUL-terminated text in the caller's buffer.
// Buffers handed out are freed with native_buffer_free.
#pragma once
#include <cstddef>
#include <cstdint>

// Scale 1/d with d the largest of 2, 4, 8 (tried in turn) that keeps the image at least
// target × d in both directions; 1 when either target is 0.
unsigned native_jpeg_scale_denominator(std::uint32_t image_width, std::uint32_t image_height,
                                       std::uint32_t target_width, std::uint32_t target_height);

bool native_jpeg_decode_file(const char* path, std::uint32_t target_width,
                             std::uint32_t target_height, std::uint32_t* out_width,
                             std::uint32_t* out_height, std::uint8_t** out_pixels, char* error,
                             std::size_t error_length);

// libjpeg's defaults (2×2 chroma subsampling) at `quality`, baseline tables forced.
int native_jpeg_encode_rgb(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           int quality, std::uint8_t** out_bytes, std::uint32_t* out_size,
                           char* error, std::size_t error_length);

// The same with every component sampled 1×1 when `full_chroma` is set (the image library's
// baseline JPEG of the editor and the montage).
int native_jpeg_encode_rgb_sampled(const std::uint8_t* pixels, std::int32_t width,
                                   std::int32_t height, int quality, bool full_chroma,
                                   std::uint8_t** out_bytes, std::uint32_t* out_size, char* error,
                                   std::size_t error_length);
