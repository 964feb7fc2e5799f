// The LibRaw wrapper's functions. Every record is zero-filled before anything else, so a failure
// leaves zeros; every allocation handed out comes from malloc.
#include "native/native_raw.hpp"

#include <cstdlib>
#include <cstring>

#include "native/libraw_calls.hpp"

namespace {

// Every LibRaw call in these functions goes through this table of function pointers. The open_file
// entry may be null and is tested before use.
const NativeLibRawCalls& lr() { return native_libraw_calls(); }
// The cast keeps null as null, so the functions below convert first and test the result.
libraw_data_t* data(NativeRawHandle* h) { return reinterpret_cast<libraw_data_t*>(h); }

// Copies a LibRaw text when it is not empty: at most size − 1 bytes, always NUL-terminated.
template <std::size_t N, std::size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
  // An empty source leaves the destination as it was, which is already zeroed by
  // native_raw_metadata.
  if (src[0] == '\0') return;
  // strnlen stops at M, so a source array filled to its end without a NUL is not read past. With N
  // = 4, "Canon" gives n = 5 and take = 3, and "Can" plus the NUL fill the destination.
  const std::size_t n = strnlen(src, M);
  const std::size_t take = n < N - 1 ? n : N - 1;
  std::memcpy(dst, src, take);
  dst[take] = '\0';
}

// Returns null when malloc fails. Callers skip it for size 0, where malloc may also answer null
// and would look like a failure.
std::uint8_t* copy_bytes(const void* src, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(std::malloc(size));
  if (out) std::memcpy(out, src, size);
  return out;
}

}  // namespace

namespace {

// A new handle with the camera's white balance and matrix, opened by `open`.
template <class Open>
NativeRawHandle* open_with(std::int32_t* error, Open open) {
  // The caller may pass no error pointer, so every result code goes through this check.
  auto set = [error](std::int32_t code) {
    if (error) *error = code;
  };
  libraw_data_t* h = lr().init(0);
  if (h == nullptr) {
    set(-1);
    return nullptr;
  }
  // Both settings stay on the handle and are still in force when native_raw_render later calls
  // dcraw_process.
  h->params.use_camera_wb = 1;
  h->params.use_camera_matrix = 1;
  const int code = open(h);
  if (code != LIBRAW_SUCCESS) {
    set(code);
    // A handle that failed to open is closed here, because the caller gets null and could not
    // release it.
    lr().close(h);
    return nullptr;
  }
  set(0);
  return reinterpret_cast<NativeRawHandle*>(h);
}

}  // namespace

NativeRawHandle* native_raw_open(const std::uint8_t* bytes, std::uint64_t size, std::int32_t* error) {
  if (bytes == nullptr) {
    if (error) *error = -1;
    return nullptr;
  }
  // LibRaw reads the caller's bytes in place and never writes them.
  return open_with(error, [&](libraw_data_t* h) {
    // The cast only satisfies the parameter type of open_buffer. The bytes are not copied here,
    // which is why they must outlive the handle.
    return lr().open_buffer(h, const_cast<std::uint8_t*>(bytes), std::size_t(size));
  });
}

NativeRawHandle* native_raw_open_file(const char* path, std::int32_t* error) {
  if (path == nullptr || lr().open_file == nullptr) {
    if (error) *error = -1;
    return nullptr;
  }
  return open_with(error, [&](libraw_data_t* h) { return lr().open_file(h, path); });
}

void native_raw_close(NativeRawHandle* handle) {
  // A null handle is accepted, so a caller can close whatever an open function returned.
  if (handle) lr().close(data(handle));
}

int native_raw_dimensions(NativeRawHandle* handle, std::int32_t* width, std::int32_t* height, std::int32_t* flip) {
  libraw_data_t* h = data(handle);
  if (h == nullptr) return -1;
  const int code = lr().adjust_sizes_info_only(h);
  if (code != LIBRAW_SUCCESS) return code;
  // iwidth and iheight are preferred; where one is 0, the plain width or height stands in. Each
  // output pointer may be null when the caller does not need that value.
  if (width) *width = h->sizes.iwidth ? h->sizes.iwidth : h->sizes.width;
  if (height) *height = h->sizes.iheight ? h->sizes.iheight : h->sizes.height;
  if (flip) *flip = h->sizes.flip;
  return 0;
}

int native_raw_render_size(NativeRawHandle* handle, std::int32_t half_size, std::int32_t* width,
                           std::int32_t* height) {
  libraw_data_t* h = data(handle);
  if (h == nullptr || width == nullptr || height == nullptr) return -1;
  // Half size rounds up: a width of 6001 gives (6001 + 1) >> 1 = 3001, while at full size shrink
  // is 0 and 6001 stays as it is.
  const int shrink = half_size ? 1 : 0;
  *width = (h->sizes.width + shrink) >> shrink;
  *height = (h->sizes.height + shrink) >> shrink;
  return 0;
}

int native_raw_metadata(NativeRawHandle* handle, NativeRawMetadata* out) {
  libraw_data_t* h = data(handle);
  if (h == nullptr || out == nullptr) return -1;
  // Clearing first matters because copy_text skips empty texts; without it they would keep
  // whatever the caller's record held.
  std::memset(out, 0, sizeof *out);
  copy_text(out->make, h->idata.make);
  copy_text(out->model, h->idata.model);
  copy_text(out->software, h->idata.software);
  copy_text(out->artist, h->other.artist);
  copy_text(out->description, h->other.desc);
  out->timestamp = std::int64_t(h->other.timestamp);
  out->iso_speed = h->other.iso_speed;
  out->shutter = h->other.shutter;
  out->aperture = h->other.aperture;
  out->focal_length = h->other.focal_len;
  out->flash = h->color.flash_used;
  copy_text(out->lens_make, h->lens.LensMake);
  // The lens name from the standard tags wins, and the maker notes fill in when it is empty. If
  // both are empty, the zeroed field stays an empty string.
  if (h->lens.Lens[0] != '\0') copy_text(out->lens, h->lens.Lens);
  else copy_text(out->lens, h->lens.makernotes.Lens);
  out->lens_min_focal = h->lens.makernotes.MinFocal;
  out->lens_max_focal = h->lens.makernotes.MaxFocal;
  out->lens_max_aperture_min_focal = h->lens.makernotes.MaxAp4MinFocal;
  out->lens_max_aperture_max_focal = h->lens.makernotes.MaxAp4MaxFocal;
  return 0;
}

int native_raw_thumbnail_count(NativeRawHandle* handle) {
  // A null handle counts as having no thumbnails, so the answer is 0 here and not -1.
  return handle ? lr().thumbnail_count(data(handle)) : 0;
}

std::int32_t native_raw_thumbnail_flip(std::int32_t image_flip, std::int32_t index, std::int32_t count,
                                       std::uint32_t entry_flip) {
  // With image_flip 5, count 3 and index 1, an entry flip of 6 answers 6, while 0xFFFF answers 5.
  // Index -1 or 3 also answers 5.
  if (index >= 0 && index < count && entry_flip != 0xFFFFu) return std::int32_t(entry_flip);
  return image_flip;
}

int native_raw_extract_thumbnail(NativeRawHandle* handle, std::int32_t index, NativeImageBuffer* out) {
  libraw_data_t* h = data(handle);
  if (h == nullptr || out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  // A negative index takes LibRaw's main thumbnail; any other index is passed on, and LibRaw's own
  // code reports one it rejects.
  const int code = index < 0 ? lr().unpack_thumb(h) : lr().unpack_thumb_ex(h, index);
  if (code != LIBRAW_SUCCESS) return code;
  const libraw_thumbnail_t& t = h->thumbnail;
  out->format = std::uint32_t(t.tformat);
  out->width = t.twidth;
  out->height = t.theight;
  out->colors = std::uint16_t(t.tcolors);
  out->size = t.tlength;
  // Only the 16-bit bitmap format is reported as 16 bits; every other format, JPEG included, is
  // reported as 8.
  out->bits = t.tformat == LIBRAW_THUMBNAIL_BITMAP16 ? 16 : 8;
  const int count = lr().thumbnail_count(h);
  // The entry's flip is asked for only when the index is inside the list. Otherwise 0xFFFF makes
  // native_raw_thumbnail_flip fall back to the image's flip.
  const std::uint32_t entry = index >= 0 && index < count ? lr().thumbnail_entry_flip(h, index) : 0xFFFFu;
  out->flip = native_raw_thumbnail_flip(h->sizes.flip, index, count, entry);
  if (t.tlength != 0 && t.thumb != nullptr) {
    // The thumbnail memory belongs to the handle, so the caller gets a copy that stays valid after
    // native_raw_close.
    out->data = copy_bytes(t.thumb, t.tlength);
    if (out->data == nullptr) {
      // Size goes back to 0 so that it agrees with the null data pointer.
      out->size = 0;
      return -1;
    }
  }
  return 0;
}

void native_raw_data_error_callback(void* data, const char*, int) {
  // The flag is only set, never cleared, so one error during any stage of a render is still
  // visible at the later checks.
  if (data) *static_cast<unsigned char*>(data) = 1;
}

int native_raw_render(NativeRawHandle* handle, std::int32_t half_size, std::int32_t check_data_errors,
                      std::int32_t auto_bright, NativeImageBuffer* out) {
  libraw_data_t* h = data(handle);
  if (h == nullptr || out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  h->params.half_size = half_size ? 1 : 0;
  unsigned char data_error = 0;
  // The handler must be in place before unpack, the first step that can report damaged data.
  if (check_data_errors) lr().set_dataerror_handler(h, native_raw_data_error_callback, &data_error);
  // The flag lives on this stack frame: unregister it on every way out.
  struct Unregister {
    libraw_data_t* h;
    bool on;
    ~Unregister() {
      if (on) lr().set_dataerror_handler(h, nullptr, nullptr);
    }
  } unregister{h, check_data_errors != 0};

  int code = lr().unpack(h);
  // The flag is tested before the return code, so a data error is reported as kNativeRawDataError
  // even when LibRaw answers success or another code.
  if (check_data_errors && data_error) return kNativeRawDataError;
  if (code != LIBRAW_SUCCESS) return code;
  // LibRaw's switch is the negative one, so the argument is inverted: auto_bright 1 sets
  // no_auto_bright to 0.
  h->params.no_auto_bright = auto_bright ? 0 : 1;
  lr().set_output_bps(h, 8);
  code = lr().dcraw_process(h);
  if (check_data_errors && data_error) return kNativeRawDataError;
  if (code != LIBRAW_SUCCESS) return code;

  int image_error = 0;
  libraw_processed_image_t* image = lr().dcraw_make_mem_image(h, &image_error);
  if (check_data_errors && data_error) {
    // The image may exist although a data error was flagged, and it must be released before
    // leaving.
    if (image) lr().dcraw_clear_mem(image);
    return kNativeRawDataError;
  }
  // A null image is a failure even when LibRaw gave no code, so -1 replaces a 0 that would read as
  // success.
  if (image == nullptr) return image_error ? image_error : -1;
  out->format = std::uint32_t(image->type);
  out->width = image->width;
  out->height = image->height;
  out->colors = image->colors;
  out->bits = image->bits;
  out->size = image->data_size;
  out->flip = h->sizes.flip;
  if (image->data_size != 0) {
    // The pixels are copied because the LibRaw image is released below with dcraw_clear_mem, on
    // the failing path as well as the good one.
    out->data = copy_bytes(image->data, image->data_size);
    if (out->data == nullptr) {
      out->size = 0;
      lr().dcraw_clear_mem(image);
      return -1;
    }
  }
  lr().dcraw_clear_mem(image);
  return 0;
}

const char* native_raw_strerror(int code) { return lr().strerror(code); }
