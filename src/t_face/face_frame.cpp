/*
 * Maps face boxes between the stored frame and the upright frame of a thumbnail. Orientation and
 * extension first decide whether a turn applies at all; orient_box then moves the box, and
 * oriented_size gives the frame it lands in. The functions keep no state, so writing and reading a
 * box agree only if both pass the same orientation and extension.
 */
#include "t_face/face_frame.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vyx::face {

namespace {

bool turns_itself(std::string_view extension) {
  // The extension may come with or without its dot and in either case: ".HEIC" and "heic" both
  // match.
  std::string e(extension);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e == "heic" || e == "heif" || e == "hif" || e == "tif" || e == "tiff";
}

bool quarter_turn(std::uint32_t o) { return o >= 5 && o <= 8; }

}  // namespace

std::uint32_t thumbnail_orientation(std::uint32_t orientation, std::string_view extension) {
  // Values outside 2 to 8 become 1, which orient_box leaves alone.
  if (orientation < 2 || orientation > 8 || turns_itself(extension)) return 1;
  return orientation;
}

std::pair<std::uint32_t, std::uint32_t> stored_frame_size(std::uint32_t recorded_width, std::uint32_t recorded_height,
                                                          std::uint32_t orientation, std::string_view extension) {
  if (quarter_turn(orientation) && !turns_itself(extension)) return {recorded_height, recorded_width};
  return {recorded_width, recorded_height};
}

std::pair<float, float> oriented_size(std::uint32_t orientation, float frame_w, float frame_h) {
  if (quarter_turn(orientation)) return {frame_h, frame_w};
  return {frame_w, frame_h};
}

// W and H are the frame before the turn. In a 400 x 300 frame, orientation 6 moves the box (10,
// 20, 50, 60) to (220, 10, 60, 50) in a 300 x 400 frame.
FaceBox orient_box(const FaceBox& b, std::uint32_t orientation, float W, float H) {
  switch (orientation) {
    case 2: return {W - b.x - b.width, b.y, b.width, b.height};
    case 3: return {W - b.x - b.width, H - b.y - b.height, b.width, b.height};
    case 4: return {b.x, H - b.y - b.height, b.width, b.height};
    case 5: return {b.y, b.x, b.height, b.width};
    case 6: return {H - b.y - b.height, b.x, b.height, b.width};
    case 7: return {H - b.y - b.height, W - b.x - b.width, b.height, b.width};
    case 8: return {b.y, W - b.x - b.width, b.height, b.width};
    default: return b;
  }
}

std::uint32_t inverse_orientation(std::uint32_t orientation) {
  if (orientation == 6) return 8;
  if (orientation == 8) return 6;
  return orientation;
}

FaceBox thumbnail_box_to_stored(const FaceBox& box, std::uint32_t thumb_w, std::uint32_t thumb_h,
                                std::uint32_t applied, std::uint32_t stored_w, std::uint32_t stored_h) {
  const float tw = static_cast<float>(thumb_w), th = static_cast<float>(thumb_h);
  // The inverse turn starts from the upright thumbnail, so its own width and height are the frame
  // here. A 300 x 400 thumbnail turned by 6 takes (220, 10, 60, 50) back to (10, 20, 50, 60); with
  // a stored frame of 4000 x 3000 both scales are 10, giving (100, 200, 500, 600).
  const FaceBox unturned = orient_box(box, inverse_orientation(applied), tw, th);
  const auto [uw, uh] = oriented_size(applied, tw, th);  // the thumbnail before its turn
  const float sx = static_cast<float>(stored_w) / uw, sy = static_cast<float>(stored_h) / uh;
  return {unturned.x * sx, unturned.y * sy, unturned.width * sx, unturned.height * sy};
}

}  // namespace vyx::face
