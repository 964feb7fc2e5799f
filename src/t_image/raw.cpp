// RawHandle, sizes, embedded thumbnails and rendering over the LibRaw wrapper.
#include "t_image/raw.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "native/native_raw.hpp"
#include "platform/fd.hpp"
#include "t_image/limits.hpp"
#include "t_utils/text.hpp"

namespace vyx::image {
namespace {

// Native buffers are copied into owned bytes and freed at once.
RawPicture take_picture(NativeImageBuffer& buffer) {
  RawPicture p;
  p.format = buffer.format;
  p.width = buffer.width;
  p.height = buffer.height;
  p.colors = buffer.colors;
  p.bits = buffer.bits;
  p.flip = buffer.flip;
  // A null or zero-sized buffer leaves data empty while the other fields are still copied, so a
  // caller that needs pixels has to check data itself.
  if (buffer.data != nullptr && buffer.size != 0) p.data.assign(buffer.data, buffer.data + buffer.size);
  // Freed whether or not anything was copied. Clearing the pointer afterwards keeps the caller's
  // struct from holding a dangling address.
  native_buffer_free(buffer.data);
  buffer.data = nullptr;
  return p;
}

}  // namespace

// Takes over the handle, which the destructor will close. The bytes may be null when LibRaw opened
// the file by its path.
RawHandle::RawHandle(std::shared_ptr<const RawBytes> bytes, NativeRawHandle* handle)
    : bytes_(std::move(bytes)), handle_(handle) {}

// The exchange leaves null in the moved-from object, so the real handle is closed by one
// destructor only.
RawHandle::RawHandle(RawHandle&& other) noexcept
    : bytes_(std::move(other.bytes_)), handle_(std::exchange(other.handle_, nullptr)) {}

RawHandle::~RawHandle() {
  // The order matters because LibRaw reads the bytes in place. A handle made by reopen_raw shares
  // them, so the reset below may drop just one reference.
  native_raw_close(handle_);
  handle_ = nullptr;
  bytes_.reset();
}

std::string format_libraw_error(int code, std::string_view context) {
  const char* text = native_raw_strerror(code);
  // A null text takes the numeric form below too, so the message carries at least the code.
  if (text != nullptr && utils::is_valid_utf8(text)) return fmt::format("{}: {}", context, text);
  return fmt::format("{}: LibRaw error {}", context, code);
}

namespace {

Result<RawHandle> open_over(std::shared_ptr<const RawBytes> bytes) {
  std::int32_t code = 0;
  NativeRawHandle* handle = native_raw_open(bytes->data.get(), bytes->size, &code);
  if (handle == nullptr) return fail(format_libraw_error(code, "Failed to open RAW file with LibRaw"));
  // Moving the shared_ptr does not move the buffer it owns, so the address LibRaw was given stays
  // valid.
  return RawHandle(std::move(bytes), handle);
}

// The file as it is when opened: a file that grows meanwhile is read to its size then, one
// that shrinks to where it ends.
Result<std::shared_ptr<const RawBytes>> read_raw_bytes(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  struct stat st {};
  // The size comes from the open descriptor rather than the path, so it belongs to the file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(platform::last_sys_error());
  // A directory can be opened read-only on POSIX, so it is turned away here with the system's own
  // error.
  if (S_ISDIR(st.st_mode)) return fail(platform::sys_error(EISDIR));
  const std::size_t want = std::size_t(std::max<off_t>(st.st_size, 0));
  auto bytes = std::make_shared<RawBytes>();
  // At least one byte is allocated so that an empty file still has a buffer. With nothrow, a file
  // too big for memory becomes an ENOMEM result instead of an exception.
  bytes->data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(1, want)]);
  if (!bytes->data) return fail(platform::sys_error(ENOMEM));
  // One read may return less than asked for, so reading goes on until the size is reached or the
  // file ends. bytes->size counts only filled bytes and never passes want.
  while (bytes->size < want) {
    auto got = platform::read_some(fd.get(), reinterpret_cast<char*>(bytes->data.get() + bytes->size), want - bytes->size);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    bytes->size += *got;
  }
  return std::shared_ptr<const RawBytes>(std::move(bytes));
}

}  // namespace

Result<RawHandle> open_raw_file(const std::filesystem::path& path) {
  auto bytes = read_raw_bytes(path);
  if (!bytes) return failf("Failed to read RAW file: {}", bytes.error());
  return open_over(std::move(*bytes));
}

Result<RawHandle> reopen_raw(const RawHandle& raw) {
  if (!raw.bytes()) return fail("Failed to open RAW file with LibRaw: no bytes");
  // Copies the shared_ptr, not the file: both handles read the same memory, which lives until the
  // last of them is gone.
  return open_over(raw.bytes());
}

Result<RawDimensions> get_raw_dimensions(const RawHandle& raw) {
  std::int32_t w = 0, h = 0, flip = 0;
  const int code = native_raw_dimensions(raw.get(), &w, &h, &flip);
  if (code != 0) return fail(format_libraw_error(code, "Failed to resolve RAW dimensions"));
  // Tested while still signed, because a width of -1 cast to 32 unsigned bits would become
  // 4294967295.
  if (w <= 0 || h <= 0) return fail("LibRaw resolved empty RAW dimensions");
  return RawDimensions{std::uint32_t(w), std::uint32_t(h), flip};
}

Result<std::pair<std::uint32_t, std::uint32_t>> get_raw_dimensions_checked(const RawHandle& raw) {
  VYX_TRY(RawDimensions d, get_raw_dimensions(raw));
  return std::pair{d.width, d.height};
}

Result<RawDimensions> get_raw_file_dimensions(const std::filesystem::path& path) {
  // Only the headers are needed: LibRaw reads them from the file itself. The file is tested
  // first so that an unreadable one gets the system's text.
  if (platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); !fd)
    return failf("Failed to read RAW file: {}", platform::last_sys_error().message);
  std::int32_t code = 0;
  NativeRawHandle* handle = native_raw_open_file(path.c_str(), &code);
  if (handle == nullptr) {
    // Code -1 is taken to mean that there is no file opener and leads to reading the whole file
    // below. Other codes are reported as LibRaw's error.
    if (code != -1) return fail(format_libraw_error(code, "Failed to open RAW file with LibRaw"));
    VYX_TRY(RawHandle raw, open_raw_file(path));  // no file opener (a test's LibRaw)
    return get_raw_dimensions(raw);
  }
  // This handle has no bytes, since LibRaw reads the file itself. The temporary lives until the
  // call returns, then closes.
  return get_raw_dimensions(RawHandle(nullptr, handle));
}

Result<RawThumbnail> extract_raw_thumbnail(const RawHandle& raw, std::optional<std::int32_t> index) {
  NativeImageBuffer buffer;
  // The wrapper takes -1 for the main thumbnail, so entries of the list start at 0.
  const int code = native_raw_extract_thumbnail(raw.get(), index.value_or(-1), &buffer);
  if (code != 0) {
    native_buffer_free(buffer.data);
    return fail(format_libraw_error(code, "Failed to extract embedded RAW preview"));
  }
  return take_picture(buffer);
}

std::vector<RawThumbnail> list_raw_thumbnails(const RawHandle& raw) {
  std::vector<RawThumbnail> list;
  // A count of zero or below skips the loop and leads straight to the main thumbnail. An entry
  // that fails to extract is passed over without ending the listing.
  const int n = native_raw_thumbnail_count(raw.get());
  for (int i = 0; i < n; ++i)
    if (auto t = extract_raw_thumbnail(raw, i)) list.push_back(std::move(*t));
  if (list.empty())
    if (auto t = extract_raw_thumbnail(raw, std::nullopt)) list.push_back(std::move(*t));
  return list;
}

Result<ProcessedRawImage> render_raw_processed(const RawHandle& raw, const RawRenderOptions& options,
                                               std::string_view context) {
  // Measured without LibRaw's size pass, after which it refuses to unpack.
  std::int32_t w = 0, h = 0;
  if (native_raw_render_size(raw.get(), options.half_size, &w, &h) != 0) return fail(std::string(context));
  // Negative sides become 0 before the cast so that they cannot wrap to huge values. The check
  // stands before native_raw_render so that an oversized picture is refused before any rendering.
  VYX_TRY_STATUS(check_pixel_budget(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0)), 3, 1));
  NativeImageBuffer buffer;
  const int code = native_raw_render(raw.get(), options.half_size, options.check_data_errors,
                                     options.auto_bright, &buffer);
  if (code != 0) {
    native_buffer_free(buffer.data);
    return fail(format_libraw_error(code, context));
  }
  return take_picture(buffer);
}

Result<RawRender> render_raw(const RawHandle& raw, const RawRenderOptions& options) {
  VYX_TRY(ProcessedRawImage p, render_raw_processed(raw, options, "Failed to render RAW image"));
  const unsigned colors = p.colors, bits = p.bits;
  // The buffer must hold exactly one byte per sample: 6000x4000 in 3 colours needs 72000000 bytes.
  // The first factor is widened to size_t so that the product is not computed in 32 bits.
  if (bits != 8 || (colors != 1 && colors != 3) || p.data.size() != std::size_t(p.width) * p.height * colors)
    return failf("Failed to render RAW image: unexpected output {}x{}, {} colours, {} bits", p.width, p.height, colors,
                 bits);
  const std::uint32_t w = p.width, h = p.height;
  // The flip is handed on, not applied: the pixels stay as LibRaw delivered them and the caller
  // has to turn them.
  return RawRender{Image(colors == 3 ? Layout::rgb8 : Layout::grey8, w, h, std::move(p.data)), p.flip};
}

}  // namespace vyx::image
