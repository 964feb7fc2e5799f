/*
 * Makes the edited picture from the editor's record and either saves it to a file or puts it on
 * the clipboard. Both commands start with edited, which converts the record and passes
 * load_editable as the loader, so the saved and the copied picture come from the same steps.
 * Failures come back to the caller as false.
 */
#include "t_cmds/edit/edit_commands.hpp"

#include "core/diag.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_image/preview/preview_sources.hpp"

namespace vyx::cmds {
namespace {

// The editor's picture, upright, through the preview module.
Result<image::Image> load_editable(const std::filesystem::path& path, std::int32_t orientation) {
  return preview::load_editable_image_blocking(path.string(), orientation);
}

Result<image::Image> edited(const EditParams& params) {
  return edit::apply_image_edits(params.source_file_path, image_edits_of(params), load_editable);
}

}  // namespace

// Copies the values as they come, with no range checks. A new edit field must be added here too,
// or it keeps its default.
edit::ImageEdits image_edits_of(const EditParams& p) {
  edit::ImageEdits e;
  e.orientation = p.orientation;
  e.flip_horizontal = p.flip_horizontal;
  e.flip_vertical = p.flip_vertical;
  e.rotate = p.rotate;
  e.crop_angle = p.crop_angle;
  e.crop_x = p.crop.x;
  e.crop_y = p.crop.y;
  e.crop_width = p.crop.width;
  e.crop_height = p.crop.height;
  e.resize_width = p.resize.width;
  e.resize_height = p.resize.height;
  e.brightness = p.brightness;
  e.contrast = p.contrast;
  e.blur = p.blur;
  e.hue_rotate = p.hue_rotate;
  e.saturation = p.saturation;
  e.filter = p.filter;
  return e;
}

bool edit_image_blocking(const EditParams& params, const edit::SaveFaults& faults) {
  // The window only learns true or false; the reason goes to the console.
  auto picture = edited(params);
  if (!picture) {
    diag::err("Image edit of {} failed: {}", params.source_file_path, picture.error());
    return false;
  }
  auto saved = edit::save_edited_image(*picture, params.source_file_path, params.dest_file_path,
                                       edit::output_format_of(params.output_format),
                                       edit::jpeg_quality_of(params.quality), faults);
  if (!saved) diag::err("Saving the edited image to {} failed: {}", params.dest_file_path, saved.error());
  return saved.has_value();
}

bool copy_edited_image_blocking(const EditParams& params, clipboard::Provider* board) {
  auto picture = edited(params);
  // A failed edit and an empty picture both answer false before the clipboard is touched.
  if (!picture || picture->empty()) return false;
  image::Image rgba = image::to_rgba8(std::move(*picture));
  // Braced initializers are evaluated left to right, so width and height are read before release
  // gives the pixels away. Keep that order.
  clipboard::ClipboardImage image{rgba.width(), rgba.height(), std::move(rgba).release()};
  return clipboard::write_image(board, image);
}

}  // namespace vyx::cmds
