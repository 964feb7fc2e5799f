// The LibRaw C functions the wrapper calls, as a table. The program uses LibRaw itself; tests
// install a fake LibRaw (fabricated handles, chosen codes and callbacks) to reach the branches a
// real file cannot. The thumbnail list (LibRaw 0.21) is reached through the table too, so the
// wrapper is the same on 0.20, where the list is empty.
#pragma once
#include <cstddef>

#include <libraw/libraw.h>

struct NativeLibRawCalls {
  libraw_data_t* (*init)(unsigned flags);
  int (*open_buffer)(libraw_data_t*, void* buffer, std::size_t size);
  void (*close)(libraw_data_t*);
  int (*adjust_sizes_info_only)(libraw_data_t*);
  int (*unpack_thumb)(libraw_data_t*);
  int (*unpack_thumb_ex)(libraw_data_t*, int index);
  int (*thumbnail_count)(libraw_data_t*);
  unsigned (*thumbnail_entry_flip)(libraw_data_t*, int index);  // 0xFFFF: not given
  int (*unpack)(libraw_data_t*);
  int (*dcraw_process)(libraw_data_t*);
  libraw_processed_image_t* (*dcraw_make_mem_image)(libraw_data_t*, int* error);
  void (*dcraw_clear_mem)(libraw_processed_image_t*);
  void (*set_output_bps)(libraw_data_t*, int bits);
  void (*set_dataerror_handler)(libraw_data_t*, data_callback callback, void* data);
  const char* (*strerror)(int code);
  // Reads the file itself, as far as each step needs it (a size costs the headers only).
  int (*open_file)(libraw_data_t*, const char* path);
};

// The real LibRaw.
const NativeLibRawCalls& native_libraw();
// The table in use (the real one unless a test swapped it).
const NativeLibRawCalls& native_libraw_calls();
// Swaps the table for the lifetime of the object (tests only; not thread-safe against calls).
class NativeLibRawOverride {
 public:
  explicit NativeLibRawOverride(const NativeLibRawCalls& calls);
  ~NativeLibRawOverride();
  NativeLibRawOverride(const NativeLibRawOverride&) = delete;
  NativeLibRawOverride& operator=(const NativeLibRawOverride&) = delete;

 private:
  const NativeLibRawCalls* previous_;
};
