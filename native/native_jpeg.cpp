// libjpeg-turbo decode and encode behind flat functions. Each call owns its libjpeg object and
// error manager on its own stack, so calls run in parallel. Between setjmp and a possible
// longjmp only trivially destructible locals are created; what must survive the jump is volatile.
#include "native/native_jpeg.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "native/jpeg_errors.hpp"
#include "native/native_file.hpp"
#include "native/pixel_budget.hpp"

namespace {

// Limit of 512 MiB handed to libjpeg's own memory manager; the output pixels are allocated
// separately and don't count towards it.
constexpr long kJpegMaxMemory = 512L * 1024 * 1024;

// The attribute lets the compiler check the arguments against the format, where 3 and 4 are their
// parameter positions. Long text is cut to `length` with its terminator kept, and a null or
// zero-length buffer means that the caller wants no text.
__attribute__((format(printf, 3, 4))) void write_error(char* error, std::size_t length,
                                                        const char* format, ...) {
  if (error == nullptr || length == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error, length, format, args);
  va_end(args);
}

}  // namespace

// Picks the largest of 1, 2, 4 and 8 that leaves both sides at least as large as the target. For
// 4000x3000 and a 512x512 target, 2 and 4 pass, but 8 would need 4096 pixels of width, so the
// result is 4 and the decode yields 1000x750.
unsigned native_jpeg_scale_denominator(std::uint32_t image_width, std::uint32_t image_height,
                                       std::uint32_t target_width, std::uint32_t target_height) {
  unsigned d = 1;
  // A zero target side asks for full size.
  if (target_width == 0 || target_height == 0) return d;
  for (unsigned next : {2u, 4u, 8u}) {
    // Widened to 64 bits so that a large target times 8 can't wrap around.
    if (std::uint64_t(image_width) < std::uint64_t(target_width) * next ||
        std::uint64_t(image_height) < std::uint64_t(target_height) * next)
      break;
    d = next;
  }
  return d;
}

bool native_jpeg_decode_file(const char* path, std::uint32_t target_width,
                             std::uint32_t target_height, std::uint32_t* out_width,
                             std::uint32_t* out_height, std::uint8_t** out_pixels, char* error,
                             std::size_t error_length) {
  if (path == nullptr || out_width == nullptr || out_height == nullptr || out_pixels == nullptr) {
    write_error(error, error_length, "Invalid JPEG decode arguments");
    return false;
  }
  *out_pixels = nullptr;
  *out_width = *out_height = 0;

  std::vector<std::uint8_t> file;
  if (!native_read_file(path, &file)) {
    write_error(error, error_length, "Could not open file: %s", path);
    return false;
  }
  // An empty file reads successfully, so it gets its own message here.
  if (file.empty()) {
    write_error(error, error_length, "File is empty: %s", path);
    return false;
  }

  jpeg_decompress_struct cinfo{};  // zeroed: destroying it is safe before creation
  NativeJpegErrorManager errors;
  // Assigned after setjmp and freed in the jump branch, so it must be volatile to have a defined
  // value there.
  std::uint8_t* volatile pixels = nullptr;
  // Installed before the object is created, because creation itself can report an error.
  cinfo.err = native_jpeg_errors(&errors);
  // An error or warning raised by libjpeg below lands here. One cleanup serves every stage, since
  // `pixels` is still null until the buffer exists and free ignores null.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    *out_pixels = nullptr;
    *out_width = *out_height = 0;
    write_error(error, error_length, "%s", errors.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The memory manager exists only after creation, so the limit can't be set earlier.
  cinfo.mem->max_memory_to_use = kJpegMaxMemory;
  // libjpeg reads straight from `file`, which must stay alive and unchanged until decoding ends.
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);

  // Scaling and colour space are set after the header is read, because reading it fills in
  // defaults that would overwrite them.
  cinfo.scale_num = 1;
  cinfo.scale_denom =
      native_jpeg_scale_denominator(cinfo.image_width, cinfo.image_height, target_width, target_height);
  // Greyscale images are expanded to three samples as well, so the stride below holds. A colour
  // space that libjpeg can't convert to RGB ends in the error branch.
  cinfo.out_color_space = JCS_RGB;
  // Works out the scaled size without decoding, so the budget check comes before the large
  // allocations.
  jpeg_calc_output_dimensions(&cinfo);
  if (!native_fits_pixel_budget(cinfo.output_width, cinfo.output_height, 3, 1)) {
    write_error(error, error_length, "Image too large: %ux%u", cinfo.output_width,
                cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }

  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(cinfo.output_width) * 3;
  pixels = static_cast<std::uint8_t*>(std::malloc(stride * cinfo.output_height));
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    write_error(error, error_length, "Memory allocation failed for JPEG decode");
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // The library advances output_scanline itself, so each row's place follows from the count of
    // rows already done.
    JSAMPROW row = pixels + std::size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Can still raise a warning and jump, so the outputs are filled in only after it.
  jpeg_finish_decompress(&cinfo);
  *out_width = cinfo.output_width;
  *out_height = cinfo.output_height;
  jpeg_destroy_decompress(&cinfo);
  *out_pixels = pixels;
  // Ownership of the malloc'd pixels passes to the caller, who releases them with
  // native_buffer_free.
  return true;
}

int native_jpeg_encode_rgb(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           int quality, std::uint8_t** out_bytes, std::uint32_t* out_size,
                           char* error, std::size_t error_length) {
  // Passing false keeps libjpeg's default chroma subsampling, which stores colour at half
  // resolution in both directions.
  return native_jpeg_encode_rgb_sampled(pixels, width, height, quality, false, out_bytes, out_size,
                                        error, error_length);
}

int native_jpeg_encode_rgb_sampled(const std::uint8_t* pixels, std::int32_t width,
                                   std::int32_t height, int quality, bool full_chroma,
                                   std::uint8_t** out_bytes, std::uint32_t* out_size, char* error,
                                   std::size_t error_length) {
  if (pixels == nullptr || width <= 0 || height <= 0 || out_bytes == nullptr ||
      out_size == nullptr) {
    write_error(error, error_length, "Invalid JPEG encode arguments");
    return 0;
  }
  *out_bytes = nullptr;
  *out_size = 0;

  jpeg_compress_struct cinfo{};
  NativeJpegErrorManager errors;
  // libjpeg's memory destination owns and grows this buffer; it stays ours to free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = native_jpeg_errors(&errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    // The message is empty unless an error was formatted, hence the general fallback.
    if (errors.message[0] != '\0')
      write_error(error, error_length, "%s", errors.message);
    else
      write_error(error, error_length, "libjpeg-turbo encode failed");
    std::free(buffer);
    *out_bytes = nullptr;
    *out_size = 0;
    return 0;
  }
  jpeg_create_compress(&cinfo);
  // Starting from a null buffer makes libjpeg allocate one. Pointer and size are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Depends on the input colour space set above, and fills the component table that the sampling
  // change below edits.
  jpeg_set_defaults(&cinfo);
  // libjpeg clamps quality to 1..100, and TRUE keeps the quantisation tables within the baseline
  // limit of 255.
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Equal factors of 1 give every component full resolution (4:4:4), which keeps coloured edges
  // sharper in a larger file.
  if (full_chroma)
    for (int c = 0; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are tightly packed, three bytes per pixel without padding. The cast is needed only
    // because libjpeg's row type isn't const; it doesn't write to the input.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The size is returned in 32 bits, so a larger result is refused rather than cut short.
  if (size > 0xFFFFFFFFul) {
    std::free(buffer);
    write_error(error, error_length, "libjpeg-turbo encode failed");
    return 0;
  }
  *out_bytes = buffer;
  *out_size = static_cast<std::uint32_t>(size);
  return 1;
}
