/*
 * Checks that the path is a local regular file before decoding it, then passes the picture to
 * detection, whose lock rule falls on the caller.
 */
#include "t_face/detect_original.hpp"

#include "t_image/decode.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::face {

Result<FaceDetection> detect_faces_in_original(const std::filesystem::path& path, FaceState& state) {
  if (!utils::is_local_regular_file(path)) return fail("Skipped: the original is not local");
  auto picture = image::decode_image_file(path);
  if (!picture) return failf("Failed to open image: {}", picture.error());
  return detect_and_embed_faces(state, *picture);
}

}  // namespace vyx::face
