// The RAW layer every RAW feature uses: a RawHandle owns a file's bytes and the LibRaw handle
// opened over them; the functions measure, list and extract embedded thumbnails, read camera
// metadata as texts, and render through LibRaw under the pixel budget. Each public operation
// opens, works and releases; nothing is cached.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_image/image.hpp"

struct NativeRawHandle;

namespace vyx::image {

// A RAW file's bytes as LibRaw reads them in place. Not zero-filled first: a 24 MP file is
// tens of megabytes, and clearing them costs as much as reading them.
struct RawBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

class RawHandle {
 public:
  RawHandle(std::shared_ptr<const RawBytes> bytes, NativeRawHandle* handle);
  ~RawHandle();  // closes LibRaw's handle first, then frees the bytes it read in place
  RawHandle(RawHandle&& other) noexcept;
  RawHandle& operator=(RawHandle&&) = delete;
  RawHandle(const RawHandle&) = delete;
  RawHandle& operator=(const RawHandle&) = delete;
  NativeRawHandle* get() const { return handle_; }
  const std::shared_ptr<const RawBytes>& bytes() const { return bytes_; }

 private:
  std::shared_ptr<const RawBytes> bytes_;
  NativeRawHandle* handle_;
};

struct RawDimensions {
  std::uint32_t width = 0, height = 0;
  std::int32_t flip = 0;  // 0 none, 3 180°, 5 90° anticlockwise, 6 90° clockwise
};

// A picture LibRaw hands out, copied into owned bytes (empty when LibRaw gave none): an
// embedded thumbnail (format 1 JPEG, 2 8-bit bitmap, 3 16-bit bitmap) or a processed image
// (format 1 JPEG, 2 bitmap of `colors` samples of `bits` each, 16-bit samples little-endian).
struct RawPicture {
  std::vector<std::uint8_t> data;
  std::uint32_t format = 0;
  std::uint32_t width = 0, height = 0;
  std::uint16_t colors = 0, bits = 0;
  std::int32_t flip = 0;
};
using RawThumbnail = RawPicture;
using ProcessedRawImage = RawPicture;

struct RawMetadata {
  std::optional<std::int64_t> timestamp;
  std::optional<std::string> make, model, software, artist, description;
  std::optional<std::string> iso, shutter, aperture, focal_length, flash, lens_make, lens;
};

struct RawFileInfo {
  RawMetadata metadata;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
};

struct RawRenderOptions {
  bool half_size = false;
  bool check_data_errors = true;
  bool auto_bright = false;
};

// "Failed to read RAW file: {system text}" or "Failed to open RAW file with LibRaw: {LibRaw text}".
Result<RawHandle> open_raw_file(const std::filesystem::path& path);
// A second LibRaw handle over the same bytes, for a step LibRaw refuses on a used handle (an
// unpack after the size pass, a second thumbnail). Errors as open_raw_file's.
Result<RawHandle> reopen_raw(const RawHandle& raw);
// "{context}: {LibRaw's text}", or "{context}: LibRaw error {code}" when the text is not UTF-8.
std::string format_libraw_error(int code, std::string_view context);
Result<RawDimensions> get_raw_dimensions(const RawHandle& raw);
Result<std::pair<std::uint32_t, std::uint32_t>> get_raw_dimensions_checked(const RawHandle& raw);
Result<RawDimensions> get_raw_file_dimensions(const std::filesystem::path& path);
// index: a list entry, or none for LibRaw's main thumbnail.
Result<RawThumbnail> extract_raw_thumbnail(const RawHandle& raw, std::optional<std::int32_t> index);
// Every listed thumbnail that extracts, else the main one; possibly empty, never an error.
std::vector<RawThumbnail> list_raw_thumbnails(const RawHandle& raw);
Result<RawMetadata> read_raw_metadata(const RawHandle& raw);
Result<RawFileInfo> read_raw_metadata_record(const std::filesystem::path& path);
// The trimmed text up to its NUL; none when empty, blank or not UTF-8.
std::optional<std::string> c_string_to_option(const char* text);

// LibRaw's processed picture, after checking its size against the pixel budget. Errors:
// "Image too large: {w}x{h}", "{context}: {LibRaw text}" (see format_libraw_error).
Result<ProcessedRawImage> render_raw_processed(const RawHandle& raw, const RawRenderOptions& options,
                                               std::string_view context);

// The rendered picture (8-bit RGB as LibRaw makes it) with LibRaw's flip, after checking its
// size against the pixel budget. Errors: "Image too large: {w}x{h}", "Failed to render RAW
// image: {LibRaw text}".
struct RawRender {
  Image image;
  std::int32_t flip = 0;
};
Result<RawRender> render_raw(const RawHandle& raw, const RawRenderOptions& options);

// The texts of the metadata record, exposed for their tests.
std::string shortest_float_text(float value);       // 100.0 → "100", 2.8 → "2.8"
std::optional<std::string> shutter_text(float seconds);  // 2 → "2 s", 0.004 → "1/250 s"
std::optional<std::string> flash_text(float value);      // "Fired" / "Not fired" / none for 0

}  // namespace vyx::image
