// Person portraits: a JPEG (quality 75, at most 200 x 200) cut around one face of the person,
// its cover face while that still belongs to the person, else the face with the largest box.
// The pixels come from the original when it is on the local disk (turned upright for the half
// and quarter turns 3, 6 and 8; the mirrored orientations are used as stored), else from the
// stored thumbnail (which is upright by the file's whole orientation). The stored box, in the
// file's stored frame (face_frame.hpp), is turned the same way and scaled to the picture.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_face/face_frame.hpp"
#include "t_sqlite/faces/faces.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::face {

// The box of a `faces.bbox` text: an object with number members x, y, width, height (others
// ignored) or an array of those four. Error: "Invalid face box: {text}".
Result<FaceBox> parse_face_box(std::string_view text);

// The id of the person's face with the largest box; a person without faces is an error.
Result<std::int64_t> find_person_cover_face(const sqlite::Connection& c, std::int64_t person_id);

// The portrait's bytes; none when no face, pixels or crop can be had; an error for a database
// failure of the face row or a box that does not parse.
Result<std::optional<std::vector<std::uint8_t>>> render_face_crop(const sqlite::Connection& c, std::int64_t person_id,
                                                                   std::optional<std::int64_t> cover_face_id);

// The renderer the program's services hand to the person thumbnails.
faces::FaceCropRenderer face_crop_renderer();

}  // namespace vyx::face
