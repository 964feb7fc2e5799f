#include "t_image/edit/save.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/sys_error.hpp"
#include "t_image/edit/carry_over.hpp"
#include "t_image/edit/write_in_place.hpp"
#include "t_image/encode.hpp"

namespace vyx::edit {
namespace {

namespace fs = std::filesystem;

// The file a destination names: a symbolic link is followed so that the link itself stays.
fs::path written_path(const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(destination, ec))) return destination;
  auto target = fs::weakly_canonical(destination, ec);
  return ec ? destination : target;
}

// Whether the destination is the source file itself (under any spelling, or through a link):
// only then may saving replace what is there. Any other destination is a new file, and a file
// that is already there under its name (one that appeared after the window checked) stays.
bool is_source_itself(const fs::path& source, const fs::path& target) {
  if (source == target) return true;
  std::error_code ec;
  return fs::equivalent(source, target, ec) && !ec;
}

}  // namespace

OutputFormat output_format_of(std::string_view text) {
  if (text == "png") return OutputFormat::png;
  if (text == "webp") return OutputFormat::webp;
  return OutputFormat::jpeg;
}

int jpeg_quality_of(std::optional<std::uint8_t> quality) { return std::clamp<int>(quality.value_or(80), 1, 100); }

Result<std::vector<std::uint8_t>> encode_edited_image(const image::Image& picture, OutputFormat format, int quality) {
  if (picture.empty()) return fail("Image has no pixels");
  switch (format) {
    case OutputFormat::png: return image::encode_png(picture);
    case OutputFormat::webp: return image::encode_webp_lossless(picture);
    case OutputFormat::jpeg: return image::encode_jpeg_baseline(image::to_rgba8(picture), quality);
  }
  return fail("Image has no pixels");
}

Status save_edited_image(const image::Image& picture, const fs::path& source, const fs::path& destination,
                         OutputFormat format, int quality, const SaveFaults& faults) {
  if (faults.encode) VYX_TRY_STATUS(faults.encode());
  VYX_TRY(auto bytes, encode_edited_image(picture, format, quality));
  // A new file goes to the very name asked for: any entry there (a link too) refuses it.
  const bool over_source = is_source_itself(source, destination);
  const fs::path target = over_source ? written_path(destination) : destination;
  platform::AtomicWriteOptions options;
  options.fault = faults.write;
  options.replace = over_source ? platform::Replace::existing : platform::Replace::never;
  auto written = platform::atomic_write_by_path(
      target,
      [&](const fs::path& temp) -> Status {
        struct stat created {};
        if (::stat(temp.c_str(), &created) != 0) return fail(platform::last_sys_error());
        VYX_TRY_STATUS(write_in_place(temp, bytes));
        if (format == OutputFormat::png) return ok();
        if (faults.carry_over) VYX_TRY_STATUS(faults.carry_over());
        VYX_TRY_STATUS(carry_metadata_over(source, temp));
        // The EXIF writer may have replaced the file: give it the mode it was created with.
        ::chmod(temp.c_str(), created.st_mode & 07777);
        return ok();
      },
      options);
  if (!written) return fail(written.error().message);
  return ok();
}

}  // namespace vyx::edit
