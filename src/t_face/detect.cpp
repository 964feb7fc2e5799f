/*
 * Finds faces in a picture and turns each into a unit-length embedding. The picture is scaled into
 * a square tensor, the detector's outputs at three strides are decoded into boxes in picture
 * coordinates, and overlapping boxes are thinned out to the best ones. The survivors must pass
 * score, size and sharpness tests before the recognizer runs on an enlarged crop. DetectorGeometry
 * ties the steps together: the factors that shrink the input are the ones that scale the boxes
 * back.
 */
#include "t_face/detect.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "t_image/resize_triangle.hpp"

namespace vyx::face {

namespace {

// The lower bar for entering overlap suppression; a box must also reach kFaceScore to be reported
// as a face.
constexpr float kCandidateScore = 0.6f;
constexpr float kFaceScore = 0.65f;
constexpr float kOverlap = 0.4f;
constexpr std::uint32_t kMinSide = 3;
// The least variance of the Laplacian that counts as sharp, compared in whole numbers by
// sharp_enough.
constexpr std::int64_t kMinSharpness = 200;
constexpr std::uint32_t kCropSide = 112;
constexpr float kNormFloor = 1.1920929e-7f;
constexpr std::array<std::uint32_t, 3> kStrides{8, 16, 32};

// A key whose signed order is the total order of floats (negative NaN < -inf < ... < inf < NaN).
std::int32_t total_order_key(float v) {
  // For a negative float the shift yields 0x7fffffff and the xor flips all bits but the sign,
  // which reverses the order of the negatives. So -2.0 gets a smaller key than -1.0, while
  // positive values keep their bits.
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// The picture as 8-bit RGB, borrowed when it is one already.
struct Rgb8View {
  image::Image owned;
  // May point into `owned` or at the caller's picture, so the view must stay where it was built
  // and must not outlive the source.
  const image::Image* view = nullptr;
  explicit Rgb8View(const image::Image& src) {
    if (src.layout() == image::Layout::rgb8) {
      view = &src;
    } else {
      owned = image::to_rgb8(src);
      view = &owned;
    }
  }
};

std::uint8_t luma(const std::uint8_t* p) {
  // The weights add up to 1000 and the 500 rounds to nearest: pure red 255 gives (76245 + 500) /
  // 1000 = 76.
  return static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
}

// The name of the output at `index`, or empty when the session has fewer.
std::string_view output_name(const ai::ort::Session& s, std::size_t index) {
  return index < s.outputs().size() ? std::string_view(s.outputs()[index].name) : std::string_view();
}

Result<std::vector<float>> embed_crop(cmds::FaceRecognizer& recognizer, const image::Image& picture,
                                      const Candidate& c) {
  const auto w = picture.width(), h = picture.height();
  // The box grows by a fifth of its size on each side: x 50 and width 100 give left 30 and right
  // 170. Near the left edge left stops at 0 while the 1.4 width stays, so x 10 gives 0 to 140. The
  // ends are added in 64 bits, so a saturated width cannot wrap around before it is cut to the
  // picture.
  const std::uint32_t left = saturate_u32(std::max(c.x - 0.2f * c.width, 0.0f));
  const std::uint32_t top = saturate_u32(std::max(c.y - 0.2f * c.height, 0.0f));
  const std::uint32_t right = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t(left) + saturate_u32(1.4f * c.width), w));
  const std::uint32_t bottom = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t(top) + saturate_u32(1.4f * c.height), h));
  // An empty vector means there is nothing to crop. It is not an error, and detect_and_embed_faces
  // skips such a face.
  if (right <= left || bottom <= top) return std::vector<float>{};
  image::Image region = image::crop(picture, left, top, right - left, bottom - top);
  image::Image rgb;
  if (region.width() == kCropSide && region.height() == kCropSide) {
    rgb = image::to_rgb8(std::move(region));
  } else {
    VYX_TRY(image::Image scaled, image::resize_triangle(region, kCropSide, kCropSide));
    rgb = image::to_rgb8(std::move(scaled));
  }
  constexpr std::size_t plane = std::size_t(kCropSide) * kCropSide;
  // The tensor holds three whole planes in the order red, green, blue, unlike the detector's.
  // Bytes 0 and 255 become -0.99609375 and 0.99609375.
  std::vector<float> values(3 * plane, 0.0f);
  for (std::uint32_t y = 0; y < kCropSide; ++y) {
    const std::uint8_t* row = rgb.row(y);
    for (std::uint32_t x = 0; x < kCropSide; ++x) {
      const std::size_t at = std::size_t(y) * kCropSide + x;
      for (int ch = 0; ch < 3; ++ch)
        values[ch * plane + at] = (static_cast<float>(row[3 * x + ch]) - 127.5f) * 0.0078125f;
    }
  }
  auto& session = recognizer.session;
  auto tensor = session.tensor(std::move(values), {1, 3, kCropSide, kCropSide});
  if (!tensor) return failf("Embedding inference error: {}", tensor.error().message);
  const std::array inputs{ai::ort::NamedInput{"input.1", &*tensor}};
  const std::array outputs{output_name(session, 0)};
  auto ran = session.run(inputs, outputs);
  if (!ran) return failf("Embedding inference error: {}", ran.error().message);
  auto floats = ran->front().floats();
  if (!floats) return failf("Failed to extract embedding: {}", floats.error().message);
  std::vector<float> v(floats->begin(), floats->end());
  float sum = 0.0f;
  for (float e : v) sum += e * e;
  const float norm = std::sqrt(sum);
  // Written as a negated comparison so that NaN fails too. The floor also keeps the division below
  // away from zero.
  if (!(norm > kNormFloor) || !std::isfinite(norm)) return fail("Invalid face embedding norm");
  for (float& e : v) e /= norm;
  return v;
}

}  // namespace

std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  // Converting a float outside the target's range is undefined in C++, so such values are cut off
  // before the cast. 4294967296 is the first float too large.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

DetectorGeometry detector_geometry(std::uint32_t width, std::uint32_t height) {
  DetectorGeometry g;
  const float m = static_cast<float>(std::max(width, height));
  // The side is the longer edge rounded up to a multiple of 32, at most 640, so each stride
  // divides it evenly. A 1000 x 500 picture gives side 640, size 640 x 320 and both factors
  // 1.5625; a 100 x 50 one is enlarged to 128 x 64.
  g.side = m >= 640.0f ? 640u : ((static_cast<std::uint32_t>(m) + 31u) / 32u) * 32u;
  if (g.side == 0) g.side = 32;
  const float f = static_cast<float>(g.side) / m;
  // A side that rounds to 0 (a 20000 x 10 picture) is kept at 1: the factors below divide by it.
  g.new_width = std::max<std::uint32_t>(saturate_u32(std::round(f * static_cast<float>(width))), 1);
  g.new_height = std::max<std::uint32_t>(saturate_u32(std::round(f * static_cast<float>(height))), 1);
  // detector_input indexes the tensor by these sizes without a further check, so they must not
  // exceed the side.
  g.new_width = std::min(g.new_width, g.side);
  g.new_height = std::min(g.new_height, g.side);
  // The factors use the rounded sizes, not 1/f, so boxes map back to the real edges of the picture
  // on each axis.
  g.fx = static_cast<float>(width) / static_cast<float>(g.new_width);
  g.fy = static_cast<float>(height) / static_cast<float>(g.new_height);
  return g;
}

Result<std::vector<float>> detector_input(const image::Image& picture, const DetectorGeometry& g) {
  image::Image scaled;
  const image::Image* source = &picture;
  if (g.new_width != picture.width() || g.new_height != picture.height()) {
    VYX_TRY(scaled, image::resize_triangle(picture, g.new_width, g.new_height));
    source = &scaled;
  }
  const Rgb8View rgb(*source);
  const std::size_t side = g.side, plane = side * side;
  // The picture fills the top left corner and the rest stays 0, the value a mid-grey of 127.5
  // would have. No offset is therefore needed when boxes are mapped back.
  std::vector<float> values(3 * plane, 0.0f);
  for (std::uint32_t y = 0; y < rgb.view->height(); ++y) {
    const std::uint8_t* row = rgb.view->row(y);
    for (std::uint32_t x = 0; x < rgb.view->width(); ++x) {
      const std::size_t at = y * side + x;
      // The planes are filled in the order blue, green, red from RGB pixels, so byte 2 of a pixel
      // goes first.
      values[at] = (static_cast<float>(row[3 * x + 2]) - 127.5f) * 0.0078125f;
      values[plane + at] = (static_cast<float>(row[3 * x + 1]) - 127.5f) * 0.0078125f;
      values[2 * plane + at] = (static_cast<float>(row[3 * x]) - 127.5f) * 0.0078125f;
    }
  }
  return values;
}

Status decode_stride(std::uint32_t stride, std::uint32_t side, std::span<const float> scores,
                     std::span<const float> boxes, const DetectorGeometry& g, std::vector<Candidate>& out) {
  // The grid has n x n cells, row by row, with two anchors each: side 640 at stride 8 gives n = 80
  // and 12800 anchors. Both sizes are checked before the loop, which reads the spans unchecked;
  // longer outputs are accepted and their tail is ignored.
  const std::size_t n = side / stride;
  const std::size_t anchors = n * n * 2;
  if (scores.size() < anchors)
    return failf("Failed stride {} scores: expected {} values, got {}", stride, anchors, scores.size());
  if (boxes.size() < 4 * anchors)
    return failf("Failed stride {} boxes: expected {} values, got {}", stride, 4 * anchors, boxes.size());
  const float s = static_cast<float>(stride);
  for (std::size_t k = 0; k < anchors; ++k) {
    const float score = scores[k];
    // The negated test also skips a NaN score.
    if (!(score >= kCandidateScore)) continue;
    const std::size_t cell = k / 2;
    const float cx = static_cast<float>(cell % n) * s, cy = static_cast<float>(cell / n) * s;
    // The four values are distances from the cell's point to the left, top, right and bottom
    // edges, in strides. At stride 8 and side 640, k = 163 is cell 81, so the point is (8, 8);
    // distances 1, 1, 2, 2 span 0 to 24 on both axes before scaling.
    const float* d = boxes.data() + 4 * k;
    const float left = (cx - d[0] * s) * g.fx, top = (cy - d[1] * s) * g.fy;
    const float right = (cx + d[2] * s) * g.fx, bottom = (cy + d[3] * s) * g.fy;
    out.push_back(Candidate{left, top, right - left, bottom - top, score});
  }
  return ok();
}

float box_overlap(const Candidate& a, const Candidate& b) {
  const float x1 = std::max(a.x, b.x), x2 = std::min(a.x + a.width, b.x + b.width);
  const float y1 = std::max(a.y, b.y), y2 = std::min(a.y + a.height, b.y + b.height);
  // Boxes that merely touch count as apart, and a NaN edge gives 0 as well.
  if (!(x1 < x2) || !(y1 < y2)) return 0.0f;
  const float inter = (x2 - x1) * (y2 - y1);
  // The shared area over the joint area. Two 10 x 10 boxes shifted by 5 along one axis give 50 /
  // 150 = 0.33, below kOverlap, so both would stay.
  return inter / (a.width * a.height + b.width * b.height - inter);
}

std::vector<Candidate> suppress_overlaps(std::vector<Candidate> candidates) {
  // Best score first. The integer key keeps the comparison a valid ordering even with NaN, which
  // std::stable_sort requires, and equal scores keep the order in which they were decoded.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  std::vector<bool> gone(candidates.size(), false);
  std::vector<Candidate> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A removed box removes nobody itself, so a box that overlaps only a removed one is kept.
    if (gone[i]) continue;
    kept.push_back(candidates[i]);
    for (std::size_t j = i + 1; j < candidates.size(); ++j)
      if (!gone[j] && box_overlap(candidates[i], candidates[j]) > kOverlap) gone[j] = true;
  }
  return kept;
}

bool large_enough(const Candidate& c, std::uint32_t w, std::uint32_t h) {
  // Only the part inside the right and bottom edges counts: x 98 with width 10 in a picture 100
  // wide leaves 2, which is too small.
  const std::uint32_t cw = saturate_u32(std::min(c.width, static_cast<float>(w) - c.x));
  const std::uint32_t ch = saturate_u32(std::min(c.height, static_cast<float>(h) - c.y));
  return cw >= kMinSide && ch >= kMinSide;
}

bool sharp_enough(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height) {
  if (width < 3 || height < 3) return false;
  std::int64_t count = 0, sum = 0;
  __int128 squares = 0;
  // The border is left out because each value needs all four neighbours.
  for (std::uint32_t y = 1; y + 1 < height; ++y) {
    for (std::uint32_t x = 1; x + 1 < width; ++x) {
      const std::size_t at = std::size_t(y) * width + x;
      const std::int64_t l = std::int64_t(grey[at - width]) + grey[at + width] + grey[at - 1] + grey[at + 1] -
                             4 * std::int64_t(grey[at]);
      ++count;
      sum += l;
      squares += static_cast<__int128>(l) * l;
    }
  }
  // A 3 x 3 picture has a single inner pixel, so no spread can be measured and it counts as not
  // sharp.
  if (count < 2) return false;
  // variance = (n·Σl² − (Σl)²) / n², compared with 200 without rounding.
  const __int128 n = count;
  // Values 20, -20, 20, -20 give n = 4, sum 0 and squares 1600: 6400 against 200 * 16 = 3200, so
  // sharp. The 128-bit products leave ample room for large crops.
  return n * squares - static_cast<__int128>(sum) * sum >= static_cast<__int128>(kMinSharpness) * n * n;
}

Result<std::vector<Candidate>> find_candidates(FaceState& state, const image::Image& picture) {
  if (!state.detector || !state.recognizer) return fail("Face models are not loaded");
  const DetectorGeometry g = detector_geometry(picture.width(), picture.height());
  VYX_TRY(std::vector<float> input, detector_input(picture, g));
  auto& detector = state.detector->session;
  auto tensor = detector.tensor(std::move(input), {1, 3, g.side, g.side});
  if (!tensor) return failf("Detection inference error: {}", tensor.error().message);
  // Checked before the names are gathered, because output_name would return an empty name for an
  // output that does not exist.
  if (detector.outputs().size() < 6)
    return failf("Detection inference error: the model has {} outputs, 6 are read", detector.outputs().size());
  std::array<std::string_view, 6> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = output_name(detector, i);
  const std::array inputs{ai::ort::NamedInput{"input.1", &*tensor}};
  auto ran = detector.run(inputs, names);
  if (!ran) return failf("Detection inference error: {}", ran.error().message);

  // All strides feed one list before suppression, so a face found at two strides ends up as its
  // best box.
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < kStrides.size(); ++i) {
    auto scores = (*ran)[i].floats();
    if (!scores) return failf("Failed stride {} scores: {}", kStrides[i], scores.error().message);
    // Outputs 0 to 2 hold the scores and 3 to 5 the boxes, both in the order of kStrides.
    auto boxes = (*ran)[i + 3].floats();
    if (!boxes) return failf("Failed stride {} boxes: {}", kStrides[i], boxes.error().message);
    VYX_TRY_STATUS(decode_stride(kStrides[i], g.side, *scores, *boxes, g, candidates));
  }
  return suppress_overlaps(std::move(candidates));
}

Result<std::vector<float>> embed_face_crop(FaceState& state, const image::Image& picture, const Candidate& c) {
  if (!state.recognizer) return fail("Face models are not loaded");
  return embed_crop(*state.recognizer, picture, c);
}

Result<FaceDetection> detect_and_embed_faces(FaceState& state, const image::Image& picture) {
  FaceDetection result;
  result.width = picture.width();
  result.height = picture.height();
  // An empty picture succeeds without faces, even when no models are loaded.
  if (picture.empty()) return result;
  VYX_TRY(std::vector<Candidate> kept, find_candidates(state, picture));

  const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
  for (const Candidate& c : kept) {
    // The cheaper tests run first, so the recognizer is spared boxes that are weak, tiny or
    // blurred.
    if (!(c.score >= kFaceScore)) continue;
    const std::uint32_t cw = saturate_u32(std::min(c.width, w - c.x));
    const std::uint32_t ch = saturate_u32(std::min(c.height, h - c.y));
    if (cw < kMinSide || ch < kMinSide) continue;
    const image::Image region =
        image::to_rgb8(image::crop(picture, saturate_u32(std::max(c.x, 0.0f)), saturate_u32(std::max(c.y, 0.0f)), cw, ch));
    // Sharpness is judged on the box itself at the picture's own resolution, without the margin
    // that embed_crop adds; scaling would change the result.
    std::vector<std::uint8_t> grey(std::size_t(region.width()) * region.height());
    for (std::uint32_t y = 0; y < region.height(); ++y)
      for (std::uint32_t x = 0; x < region.width(); ++x)
        grey[std::size_t(y) * region.width() + x] = luma(region.row(y) + 3 * x);
    if (!sharp_enough(grey, region.width(), region.height())) continue;
    // find_candidates has already made sure that the recognizer exists. A failure here ends the
    // whole detection, whereas an empty result drops just this face.
    VYX_TRY(std::vector<float> embedding, embed_crop(*state.recognizer, picture, c));
    if (embedding.empty()) continue;
    // The box is stored as decoded, so it may start below 0 or reach past the picture's edge.
    result.faces.push_back(DetectedFace{std::move(embedding), c.x, c.y, c.width, c.height, c.score});
  }
  return result;
}

}  // namespace vyx::face
