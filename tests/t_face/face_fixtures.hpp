// What the face tests share: the stand-in models (tests/fixtures/make_face_models.py, made at
// test time), a runtime environment, and painted pictures the detector stand-in sees faces in.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "t_ai/ort/ort.hpp"
#include "t_face/face_models.hpp"
#include "t_image/image.hpp"

namespace vyx::face::testing {

// The folder the script wrote (models/, zero_recognizer/, ...); empty with a failure recorded
// when it could not run.
const std::filesystem::path& face_models();
struct Expected {
  float a = 0, b = 0;
  int score_060 = 0, score_065 = 0;
  std::vector<float> red, blue;
};
const Expected& expected();
ai::ort::Environment& environment();

// A state with the sessions of `folder` (face_models()/models by default) loaded.
std::unique_ptr<FaceState> loaded_state(const std::filesystem::path& folder = {});

// A black RGB picture.
image::Image black(std::uint32_t w, std::uint32_t h);
// A face for the stand-in detector: the 32 x 32 box (8c - 16, 8r - 16) filled with a texture
// (noise whose quarter colours depend on `identity`, sharp; or flat grey when `sharp` is
// false) and the stride-8 cell (c, r) marked with red `red` (220 scores 0.65).
void paint_face(image::Image& p, std::uint32_t c, std::uint32_t r, int identity = 0, bool sharp = true,
                std::uint8_t red = 220);

}  // namespace vyx::face::testing
