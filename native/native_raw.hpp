// The LibRaw wrapper: flat, null-safe functions over LibRaw's C interface that fill plain
// records the caller owns. Nothing throws or exits; failures are LibRaw's negative codes, -1
// for a null argument or a failed allocation, and -100009 for a data error seen while checking.
// A handle is LibRaw's data handle (NativeRawHandle*, a typedef that cannot be declared ahead),
// seen here as the opaque NativeRawHandle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "native/native_buffer.hpp"

struct NativeRawHandle;

inline constexpr int kNativeRawDataError = -100009;

struct NativeRawMetadata {
  char make[128];
  char model[128];
  char software[128];
  char artist[64];
  char description[512];
  std::int64_t timestamp;
  float iso_speed;
  float shutter;
  float aperture;
  float focal_length;
  float flash;
  char lens_make[128];
  char lens[128];
  float lens_min_focal;
  float lens_max_focal;
  float lens_max_aperture_min_focal;
  float lens_max_aperture_max_focal;
};

// Opens the bytes, which must outlive the handle, with the camera's white balance and matrix.
NativeRawHandle* native_raw_open(const std::uint8_t* bytes, std::uint64_t size, std::int32_t* error);
// Opens the file by its path; LibRaw reads only what each later call needs. For sizes: an unpack
// would read the file piece by piece. -1 when the table has no file opener.
NativeRawHandle* native_raw_open_file(const char* path, std::int32_t* error);
void native_raw_close(NativeRawHandle* handle);
// Sizes after rotation, without decoding pixels.
int native_raw_dimensions(NativeRawHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* flip);
// The size a render will have (before rotation), from what LibRaw learnt while opening; unlike
// native_raw_dimensions it calls nothing, so a render may follow. 0 or -1 for a null argument.
int native_raw_render_size(NativeRawHandle* handle, std::int32_t half_size, std::int32_t* width,
                           std::int32_t* height);
int native_raw_metadata(NativeRawHandle* handle, NativeRawMetadata* out);
int native_raw_thumbnail_count(NativeRawHandle* handle);
// index < 0: the thumbnail LibRaw chose as its main one.
int native_raw_extract_thumbnail(NativeRawHandle* handle, std::int32_t index, NativeImageBuffer* out);
int native_raw_render(NativeRawHandle* handle, std::int32_t half_size, std::int32_t check_data_errors,
                      std::int32_t auto_bright, NativeImageBuffer* out);
// LibRaw's data-error callback: sets the flag byte `data` points at.
void native_raw_data_error_callback(void* data, const char* file, int offset);
const char* native_raw_strerror(int code);

// The flip a thumbnail reports: the list entry's own flip when the index names an entry whose
// flip is not 0xFFFF ("not given"), else the image's.
std::int32_t native_raw_thumbnail_flip(std::int32_t image_flip, std::int32_t index, std::int32_t count,
                                       std::uint32_t entry_flip);
