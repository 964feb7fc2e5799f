/*
 * Runs a montage from checks to delivery, stopping at the first error. One canvas is filled with
 * the background and passed through the renderer once per item, so later items are drawn on top of
 * earlier ones. The finished canvas then goes either to the print encoder or to the file writer.
 */
#include "t_montage/render_montage.hpp"

#include <cstring>
#include <filesystem>

#include "core/runtime.hpp"
#include "t_montage/color.hpp"
#include "t_montage/tile.hpp"

namespace vyx::montage {

namespace {

// A step that throws ends the command with the join text filled with the pool's failure text.
template <class F>
auto guarded(std::string_view join_text, F&& step) -> decltype(step()) {
  try {
    // An error the step returns passes through unchanged; only a throw gets the join text.
    return step();
  } catch (...) {
    return fail(fmt::format(fmt::runtime(join_text), rt::describe_panic(std::current_exception())));
  }
}

}  // namespace

Result<std::optional<std::string>> render_montage(const MontageParams& p, const MontageServices& services) {
  if (p.width < 1 || p.width > kMaxMontageSide || p.height < 1 || p.height > kMaxMontageSide)
    return failf("Invalid montage size: {}x{}", p.width, p.height);
  if (p.items.empty()) return fail("No photos in the montage");
  if (!p.for_print) {
    // The error_code form keeps a failed lookup from throwing. This check just fails early; the
    // writer's no-replace rename decides again after rendering.
    std::error_code ec;
    // symlink_status: a dangling link is something at that name too.
    if (std::filesystem::exists(std::filesystem::symlink_status(p.dest_file_path, ec)))
      return failf("File already exists: {}", p.dest_file_path);
  }
  VYX_TRY(Rgba background, parse_color(p.background));
  image::Image canvas(image::Layout::rgba8, p.width, p.height);
  for (std::size_t i = 0; i < canvas.bytes().size(); i += 4) std::memcpy(&canvas.bytes()[i], background.data(), 4);
  VYX_TRY(Rgba border, parse_color(p.border_color));

  constexpr std::string_view kJoin = "Failed to join montage task: {}";
  for (const MontageItem& item : p.items) {
    VYX_TRY(image::Image source, guarded("{}", [&] {
              return choose_montage_source(item, p.width, p.height, p.raw_display_options, services.sources);
            }));
    // The canvas is moved into the step and replaced by its result, so after a failure it is no
    // longer usable and the command has to return.
    VYX_TRY(canvas, guarded(kJoin, [&] {
              return render_montage_blocking({std::move(canvas), &item, &source, border, p.shadow});
            }));
  }
  // Print output ignores the destination path, format and quality.
  if (p.for_print) {
    VYX_TRY(std::string text, guarded("{}", [&] { return encode_montage_print_blocking(canvas); }));
    return std::optional<std::string>(std::move(text));
  }
  VYX_TRY_STATUS(guarded(kJoin, [&] {
    return encode_montage_blocking(canvas, p.dest_file_path, p.output_format, p.quality, services.output);
  }));
  return std::optional<std::string>{};
}

}  // namespace vyx::montage
