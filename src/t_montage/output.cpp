#include "t_montage/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/base64.hpp"
#include "platform/fd.hpp"
#include "platform/move.hpp"
#include "t_image/encode.hpp"
#include "t_montage/montage_params.hpp"

namespace vyx::montage {

namespace fs = std::filesystem;

namespace {

Result<image::Bytes> encode_rgb(const image::Image& canvas, std::string_view format,
                                std::optional<std::uint8_t> quality) {
  image::Image rgb = image::to_rgb8(canvas);
  if (format == "png") return image::encode_png(rgb);
  if (format == "webp") return image::encode_webp_lossless(rgb);
  int q = std::clamp<int>(quality.value_or(kDefaultQuality), 1, 100);
  return image::encode_jpeg_baseline(rgb, q);
}

// A temporary file of our own beside the destination: "<name>.part", or when that name is
// taken (perhaps by another render to the same place), "<name>.<random>.part". Created
// exclusively, so an unrelated file is never truncated.
platform::SysResult<std::pair<fs::path, platform::UniqueFd>> create_part_file(const fs::path& dest) {
  fs::path folder = dest.parent_path();
  std::string name = dest.filename().string();
  if (name.empty() || name == "." || name == "..") name = "montage";
  auto first = platform::create_new_file(folder / (name + ".part"));
  if (first) return std::pair{folder / (name + ".part"), std::move(*first)};
  if (!first.error().exists()) return std::unexpected(first.error());
  std::random_device seed;
  std::mt19937_64 gen(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = folder / fmt::format("{}.{:016x}.part", name, gen());
    auto fd = platform::create_new_file(p);
    if (fd) return std::pair{p, std::move(*fd)};
    if (!fd.error().exists()) return std::unexpected(fd.error());
  }
  return platform::sys_fail(EEXIST);
}

Status hook(const OutputHooks& hooks, OutputStep step) {
  if (!hooks.before) return ok();
  if (int e = hooks.before(step)) return fail(platform::sys_error(e));
  return ok();
}

}  // namespace

Status encode_montage_blocking(const image::Image& canvas, const std::string& dest_path, std::string_view format,
                               std::optional<std::uint8_t> quality, const OutputHooks& hooks) {
  const fs::path dest(dest_path);
  auto part = create_part_file(dest);
  if (!part) return fail(part.error());
  auto& [tmp, fd] = *part;

  auto written = [&]() -> Status {
    VYX_TRY(image::Bytes bytes, encode_rgb(canvas, format, quality));
    VYX_TRY_STATUS(hook(hooks, OutputStep::write));
    auto view = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto w = platform::write_all(fd.get(), view); !w) return fail(w.error());
    if (auto s = platform::sync_fd(fd.get()); !s) return fail(s.error());
    if (auto c = fd.close(); !c) return fail(c.error());
    VYX_TRY_STATUS(hook(hooks, OutputStep::rename));
    // Never replace: the destination was free when the command was checked, and anything
    // that appeared there since belongs to someone else.
    if (auto r = platform::rename_no_replace_no_copy(tmp, dest); !r) {
      if (r.error().exists()) return failf("File already exists: {}", dest_path);
      return fail(r.error());
    }
    return ok();
  }();
  if (!written) {
    fd.reset();
    std::error_code ec;
    fs::remove(tmp, ec);
    return written;
  }
  // The picture is complete and in place; a folder that cannot be flushed changes nothing the
  // user can act on.
  (void)platform::sync_parent_dir(dest);
  return ok();
}

Result<std::string> encode_montage_print_blocking(const image::Image& canvas) {
  VYX_TRY(image::Bytes png, image::encode_png(image::to_rgba8(canvas), {.compression = 1,
                                                                         .filter = image::PngFilter::adaptive}));
  return base64_encode(png);
}

}  // namespace vyx::montage
