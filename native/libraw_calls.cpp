/*
 * Binds the wrapper's LibRaw calls to the linked library through a table of function pointers.
 * Callers fetch the current table on use, and an override object redirects that shared pointer
 * until it is destroyed.
 */
#include "native/libraw_calls.hpp"

namespace {

#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
int unpack_thumb_ex(libraw_data_t* d, int index) { return libraw_unpack_thumb_ex(d, index); }
int thumbnail_count(libraw_data_t* d) { return d ? d->thumbs_list.thumbcount : 0; }
// The index isn't checked, so it must lie below thumbnail_count.
unsigned thumbnail_entry_flip(libraw_data_t* d, int index) {
  return d ? unsigned(d->thumbs_list.thumblist[index].tflip) : 0xFFFFu;
}
#else
// LibRaw 0.20 keeps no thumbnail list: only its main thumbnail can be unpacked.
int unpack_thumb_ex(libraw_data_t*, int) { return LIBRAW_NO_THUMBNAIL; }
int thumbnail_count(libraw_data_t*) { return 0; }
unsigned thumbnail_entry_flip(libraw_data_t*, int) { return 0xFFFFu; }
#endif

// The entries are positional and must follow the struct's field order. Swapping two with the same
// signature, such as unpack and unpack_thumb, would still compile.
const NativeLibRawCalls kLibRaw = {
    libraw_init,         libraw_open_buffer,     libraw_close,
    libraw_adjust_sizes_info_only,               libraw_unpack_thumb,
    unpack_thumb_ex,     thumbnail_count,        thumbnail_entry_flip,
    libraw_unpack,       libraw_dcraw_process,   libraw_dcraw_make_mem_image,
    libraw_dcraw_clear_mem,                      libraw_set_output_bps,
    libraw_set_dataerror_handler,                libraw_strerror,
    libraw_open_file,
};

const NativeLibRawCalls* g_calls = &kLibRaw;

}  // namespace

// Stays the real table even during an override.
const NativeLibRawCalls& native_libraw() { return kLibRaw; }
const NativeLibRawCalls& native_libraw_calls() { return *g_calls; }

// Keeps the table's address, not a copy, so `calls` must outlive this object.
NativeLibRawOverride::NativeLibRawOverride(const NativeLibRawCalls& calls) : previous_(g_calls) {
  g_calls = &calls;
}
// Nested overrides unwind correctly when destroyed in reverse order.
NativeLibRawOverride::~NativeLibRawOverride() { g_calls = previous_; }
