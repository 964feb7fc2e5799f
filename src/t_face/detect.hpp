// Finding the faces of one decoded picture and describing each by a vector of length 1.
//
// The picture is scaled so that its long side fits the detector's square input (640, or the
// next multiple of 32 above a smaller long side), placed top-left in a zero tensor as B, G, R
// planes, and the three strides' anchors are decoded into candidate boxes. Suppression keeps the
// best of overlapping boxes; then each face must be confident (0.65), at least 3 pixels inside
// the picture each way, and sharp (a Laplacian variance of 200 on its grey region) before its
// crop, widened by a fifth of its size left and top and 1.4 times as large, is squashed to
// 112 x 112 and embedded. Any failure fails the whole picture: no partial list.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "t_face/face_models.hpp"
#include "t_image/image.hpp"

namespace vyx::face {

struct DetectedFace {
  std::vector<float> embedding;  // length 1
  float x = 0, y = 0, width = 0, height = 0;  // the decoded box in the given picture's pixels, unclipped
  float score = 0;
};

struct FaceDetection {
  std::vector<DetectedFace> faces;  // in the order suppression kept them (best first)
  std::uint32_t width = 0, height = 0;
};

// Both sessions must be loaded; call with the state's lock held. Errors: "Detection inference
// error: {}", "Failed stride {} scores: {}", "Failed stride {} boxes: {}" (also "expected {}
// values, got {}" for an output too short for its anchors), "Embedding inference error: {}",
// "Failed to extract embedding: {}", "Invalid face embedding norm".
Result<FaceDetection> detect_and_embed_faces(FaceState& state, const image::Image& picture);

// ---- the steps, for the tests and the benchmark ----

// The detector input: side S, the scaled size and the factors that map it back.
struct DetectorGeometry {
  std::uint32_t side = 0;
  std::uint32_t new_width = 0, new_height = 0;  // each at least 1
  float fx = 1, fy = 1;                          // width / new_width, height / new_height
};
DetectorGeometry detector_geometry(std::uint32_t width, std::uint32_t height);
// The [1, 3, S, S] values: zeros with the scaled picture top-left as B, G, R planes.
Result<std::vector<float>> detector_input(const image::Image& picture, const DetectorGeometry& g);

struct Candidate {
  float x = 0, y = 0, width = 0, height = 0, score = 0;
};
// The candidates (score at least 0.6) of one stride's outputs, appended to `out`.
Status decode_stride(std::uint32_t stride, std::uint32_t side, std::span<const float> scores,
                     std::span<const float> boxes, const DetectorGeometry& g, std::vector<Candidate>& out);
// Sorted best first (equal scores keep their order), then greedy suppression above 0.4 overlap.
std::vector<Candidate> suppress_overlaps(std::vector<Candidate> candidates);
float box_overlap(const Candidate& a, const Candidate& b);
// Whether the box keeps at least 3 x 3 pixels inside a picture of w x h (only the right and
// bottom edges clip; a box in the padding strip keeps none).
bool large_enough(const Candidate& c, std::uint32_t w, std::uint32_t h);
// Whether the grey region's Laplacian (interior pixels, integer sums) has a population variance
// of at least 200 over at least 2 values; the comparison is exact.
bool sharp_enough(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height);

// The detector's run on the picture: the suppressed candidates, best first, before the
// confidence, size and sharpness filters.
Result<std::vector<Candidate>> find_candidates(FaceState& state, const image::Image& picture);
// The recognizer's vector (length 1) of a candidate's widened crop; an empty vector when the
// crop is empty.
Result<std::vector<float>> embed_face_crop(FaceState& state, const image::Image& picture, const Candidate& c);

// A float to an unsigned 32-bit integer, truncated and saturated (NaN and negatives are 0).
std::uint32_t saturate_u32(float v);

}  // namespace vyx::face
