// The one frame of stored face boxes. Every box in `faces.bbox` lies in the file's stored frame:
// the picture as the decoder gives the original, before its EXIF orientation is applied, of the
// size W0 x H0. Indexing records the upright size of a quarter-turned image (orientation 5 to 8,
// not HEIF or TIFF, whose decoders turn the picture themselves), so W0 x H0 is the recorded size
// with its sides swapped back for those. Thumbnails are made upright through the same
// orientation (mirrors included): a box found on one is turned back into the thumbnail's
// unturned frame and scaled to W0 x H0; a portrait cut from a thumbnail turns the stored box
// forward the same way.
#pragma once
#include <cstdint>
#include <string_view>
#include <utility>

namespace vyx::face {

struct FaceBox {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FaceBox&) const = default;
};

// The orientation thumbnail generation turned an image by (1 when none): the EXIF value 2 to 8
// for images other than HEIF and TIFF.
std::uint32_t thumbnail_orientation(std::uint32_t orientation, std::string_view extension);
// W0 x H0 from the recorded size of an image.
std::pair<std::uint32_t, std::uint32_t> stored_frame_size(std::uint32_t recorded_width, std::uint32_t recorded_height,
                                                          std::uint32_t orientation, std::string_view extension);

// The box of a picture of frame_w x frame_h after the picture is turned upright by
// `orientation` (as the thumbnails are: 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter
// turn clockwise, 7 transverse, 8 quarter turn counter-clockwise), and that picture's size.
FaceBox orient_box(const FaceBox& box, std::uint32_t orientation, float frame_w, float frame_h);
std::pair<float, float> oriented_size(std::uint32_t orientation, float frame_w, float frame_h);
// The orientation that undoes `orientation` (6 and 8 undo each other; the rest undo themselves).
std::uint32_t inverse_orientation(std::uint32_t orientation);

// A box found on a thumbnail of thumb_w x thumb_h, turned by `applied`, into the stored frame
// of stored_w x stored_h.
FaceBox thumbnail_box_to_stored(const FaceBox& box, std::uint32_t thumb_w, std::uint32_t thumb_h,
                                std::uint32_t applied, std::uint32_t stored_w, std::uint32_t stored_h);

}  // namespace vyx::face
