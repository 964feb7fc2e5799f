/*
 * Cuts a person's portrait from a stored face row. render_face_crop picks the face, reads its row,
 * and gets the box through parse_face_box and the picture through load_pixels. The box is turned
 * by the same orientation as the picture, then scaled to it, widened, clipped, shrunk and encoded.
 * The turn must come before the scaling, because the scale compares the picture with the frame as
 * already turned.
 */
#include "t_face/face_crop.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>

#include "core/json.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_face/detect.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/resize.hpp"
#include "t_utils/local_files.hpp"

namespace vyx::face {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPortraitSide = 200;
constexpr int kPortraitQuality = 75;

constexpr std::string_view kFaceRowSql =
    "SELECT f.id, faces.bbox, f.width, f.height, f.e_orientation, f.name, fd.path\n"
    "        FROM faces\n"
    "        JOIN afiles f ON faces.file_id = f.id\n"
    "        JOIN afolders fd ON f.folder_id = fd.id\n"
    "        WHERE faces.id = ?1";

struct FaceRow {
  std::int64_t file_id = 0;
  std::string bbox;
  std::optional<std::int64_t> width, height, orientation;
  std::string name, folder;
};

std::optional<float> number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.get<double>());
}

// The picture and whether it is the thumbnail (upright by the whole orientation) or the original
// (upright by 3, 6 or 8 only).
struct Pixels {
  image::Image picture;
  bool from_thumbnail = false;
};

// An original that is local but does not decode falls through to the thumbnail, so a damaged file
// can still give a portrait. The flag returned with the picture decides how the box must be turned
// later.
std::optional<Pixels> load_pixels(const FaceRow& row, std::uint32_t orientation) {
  const fs::path path = fs::path(row.folder) / row.name;
  if (utils::is_local_regular_file(path)) {
    if (auto decoded = image::decode_image_file(path)) {
      image::Image p = std::move(*decoded);
      if (orientation == 3) p = image::rotate180(p);
      else if (orientation == 6) p = image::rotate90(p);
      else if (orientation == 8) p = image::rotate270(p);
      return Pixels{std::move(p), false};
    }
  }
  auto thumb = cache::get_thumbnail_row(row.file_id);
  // Three separate misses end here: the lookup failed, there is no row, or the row holds no bytes.
  if (!thumb || !*thumb || !(*thumb)->has_bytes()) return std::nullopt;
  auto decoded = image::decode_image(*(*thumb)->thumb_data);
  if (!decoded) return std::nullopt;
  return Pixels{std::move(*decoded), true};
}

}  // namespace

Result<FaceBox> parse_face_box(std::string_view text) {
  // Text that is not JSON yields a value that is neither object nor array, so it ends in the same
  // error as a missing or non-numeric member.
  const json::Value v = json::parse_value_or_discarded(text);
  std::optional<float> x, y, w, h;
  if (v.is_object()) {
    auto member = [&](const char* key) -> std::optional<float> {
      auto it = v.find(key);
      return it == v.end() ? std::nullopt : number(*it);
    };
    x = member("x"), y = member("y"), w = member("width"), h = member("height");
  } else if (v.is_array() && v.size() == 4) {
    x = number(v[0]), y = number(v[1]), w = number(v[2]), h = number(v[3]);
  }
  if (!x || !y || !w || !h) return failf("Invalid face box: {}", text);
  return FaceBox{*x, *y, *w, *h};
}

Result<std::int64_t> find_person_cover_face(const sqlite::Connection& c, std::int64_t person_id) {
  // A box stored as an array has no width or height member, so its product is NULL, which SQLite
  // sorts last in descending order. Such a face is chosen only when no box of the person has an
  // area.
  return sqlite::query_value<std::int64_t>(
      c,
      "SELECT id FROM faces WHERE person_id = ?1 ORDER BY (json_extract(bbox, '$.width') * "
      "json_extract(bbox, '$.height')) DESC LIMIT 1",
      person_id);
}

Result<std::optional<std::vector<std::uint8_t>>> render_face_crop(const sqlite::Connection& c, std::int64_t person_id,
                                                                   std::optional<std::int64_t> cover_face_id) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  std::optional<std::int64_t> face_id;
  // A cover id that now belongs to someone else, or whose check fails, is dropped silently and the
  // largest face is used instead.
  if (cover_face_id) {
    auto belongs = sqlite::query_value<bool>(c, "SELECT EXISTS(SELECT 1 FROM faces WHERE id = ?1 AND person_id = ?2)",
                                             *cover_face_id, person_id);
    if (belongs && *belongs) face_id = cover_face_id;
  }
  if (!face_id) {
    auto largest = find_person_cover_face(c, person_id);
    if (!largest) return Bytes{};
    face_id = *largest;
  }

  VYX_TRY(sqlite::Statement st, c.prepare(kFaceRowSql));
  VYX_TRY_STATUS(st.bind_all(*face_id));
  VYX_TRY(auto found, sqlite::first_row<FaceRow>(st, [](const sqlite::Row& r) -> Result<FaceRow> {
            FaceRow row;
            VYX_TRY(row.file_id, r.get<std::int64_t>(0));
            VYX_TRY(row.bbox, r.get<std::string>(1));
            VYX_TRY(row.width, r.get<std::optional<std::int64_t>>(2));
            VYX_TRY(row.height, r.get<std::optional<std::int64_t>>(3));
            VYX_TRY(row.orientation, r.get<std::optional<std::int64_t>>(4));
            VYX_TRY(row.name, r.get<std::string>(5));
            VYX_TRY(row.folder, r.get<std::string>(6));
            return row;
          }));
  // The inner joins drop a face whose file or folder row is gone, so that case arrives here as no
  // row.
  if (!found) return Bytes{};
  const FaceRow& row = *found;
  VYX_TRY(FaceBox box, parse_face_box(row.bbox));
  // Clamping before the cast keeps odd values harmless: -1 becomes 0 and 70000 becomes 9, and both
  // mean no turn in the functions below.
  const auto o = static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.orientation.value_or(1), 0, 9));
  const std::string extension = fs::path(row.name).extension().string();

  auto pixels = load_pixels(row, o);
  if (!pixels || pixels->picture.empty()) return Bytes{};
  const image::Image& picture = pixels->picture;
  const float iw = static_cast<float>(picture.width()), ih = static_cast<float>(picture.height());

  // Into the upright frame of the picture's kind, with that frame's size as the reference.
  float rw = iw, rh = ih;
  FaceBox b = box;
  if (row.width && row.height && *row.width > 0 && *row.height > 0) {
    // A JPEG recorded as 3000 x 4000 with orientation 6 has the stored frame 4000 x 3000. Turned
    // by 6 the reference is 3000 x 4000 again, so a 300 x 400 thumbnail gives a scale of 0.1 on
    // both axes.
    const auto [w0, h0] = stored_frame_size(static_cast<std::uint32_t>(*row.width),
                                            static_cast<std::uint32_t>(*row.height), o, extension);
    // This must name the very turn load_pixels gave the picture; otherwise box and pixels lie in
    // different frames.
    const std::uint32_t turn = pixels->from_thumbnail ? thumbnail_orientation(o, extension)
                                                      : (o == 3 || o == 6 || o == 8 ? o : 1);
    b = orient_box(box, turn, float(w0), float(h0));
    std::tie(rw, rh) = oriented_size(turn, float(w0), float(h0));
  }
  // Without a recorded size the reference is the picture itself, so the scale is 1 and the box is
  // used as it stands.
  const float sx = iw / rw, sy = ih / rh;
  const float bx = b.x * sx, by = b.y * sy, bw = b.width * sx, bh = b.height * sy;

  // A box at x = 100 with width 100 gives left = 80 and a crop width of 140, which leaves 20
  // pixels on each side.
  const std::uint32_t left = saturate_u32(std::max(bx - 0.2f * bw, 0.0f));
  const std::uint32_t top = saturate_u32(std::max(by - 0.2f * bh, 0.0f));
  if (left >= picture.width() || top >= picture.height()) return Bytes{};
  // The check above makes the remaining width and height positive, and the minimum then keeps the
  // crop inside the picture.
  const std::uint32_t cw = saturate_u32(std::min(1.4f * bw, iw - static_cast<float>(left)));
  const std::uint32_t ch = saturate_u32(std::min(1.4f * bh, ih - static_cast<float>(top)));
  if (cw == 0 || ch == 0) return Bytes{};
  image::Image crop = image::crop(picture, left, top, cw, ch);
  if (crop.empty()) return Bytes{};

  if (crop.width() > kPortraitSide || crop.height() > kPortraitSide) {
    // One factor for both sides keeps the proportions: 400 x 300 gives 0.5 and so 200 x 150. The
    // floor of 1 keeps a very thin crop from rounding to zero.
    const double scale = std::min(double(kPortraitSide) / crop.width(), double(kPortraitSide) / crop.height());
    const auto side = [&](std::uint32_t v) {
      return static_cast<std::uint32_t>(std::max<double>(std::round(v * scale), 1.0));
    };
    VYX_TRY(crop, image::resize_lanczos3(crop, side(crop.width()), side(crop.height())));
  }
  VYX_TRY(auto jpeg, image::encode_jpeg_baseline(image::to_rgb8(std::move(crop)), kPortraitQuality));
  return Bytes(std::move(jpeg));
}

faces::FaceCropRenderer face_crop_renderer() { return &render_face_crop; }

}  // namespace vyx::face
