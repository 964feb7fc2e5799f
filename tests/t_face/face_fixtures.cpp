#include "face_fixtures.hpp"

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "ai_fixtures.hpp"
#include "fixture_cache.hpp"
#include "testkit.hpp"

namespace vyx::face::testing {

namespace fs = std::filesystem;

const fs::path& face_models() {
  static const fs::path dir = [] {
    const fs::path script = VYX_FACE_MODELS_SCRIPT;
    return testkit::cached_fixture("face_models", testkit::read_file(script), [&](const fs::path& out) {
      const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
      // Only an exit status of 0 counts as a finished fixture.
      return std::system(command.c_str()) == 0;
    });
  }();
  // This stands outside the static initialiser, so each call without a folder records a failure,
  // not just the first.
  if (dir.empty()) ADD_FAILURE() << "tests/fixtures/make_face_models.py failed (python3-onnx installed?)";
  return dir;
}

const Expected& expected() {
  static const Expected e = [] {
    Expected out;
    // Without models the figures stay zero and the vectors empty, so callers check face_models()
    // first.
    if (face_models().empty()) return out;
    auto j = nlohmann::json::parse(testkit::read_file(face_models() / "expected.json"));
    out.a = j.at("a").get<float>();
    out.b = j.at("b").get<float>();
    out.score_060 = j.at("score_060").get<int>();
    out.score_065 = j.at("score_065").get<int>();
    out.red = j.at("red").get<std::vector<float>>();
    out.blue = j.at("blue").get<std::vector<float>>();
    return out;
  }();
  return e;
}

ai::ort::Environment& environment() {
  // Never released: the runtime's own statics may be gone by the time static objects go.
  static auto* env = new ai::ort::Environment({ai::testing::runtime_library()});
  return *env;
}

std::unique_ptr<FaceState> loaded_state(const fs::path& folder) {
  auto state = std::make_unique<FaceState>();
  auto loaded = load_face_models_from(environment(), *state, folder.empty() ? face_models() / "models" : folder);
  // EXPECT does not leave the function, so a state comes back even when loading failed.
  EXPECT_TRUE(loaded) << loaded.error();
  return state;
}

image::Image black(std::uint32_t w, std::uint32_t h) { return image::Image(image::Layout::rgb8, w, h); }

void paint_face(image::Image& p, std::uint32_t c, std::uint32_t r, int identity, bool sharp, std::uint8_t red) {
  // The seed depends on the identity alone, so one identity gets the same texture on each call.
  std::mt19937 noise(1234 + identity);
  // Quarter colours of the identities: the recognizer stand-in averages the quarters of the crop.
  static constexpr std::uint8_t kTones[3][4][2] = {
      {{40, 200}, {200, 40}, {40, 200}, {200, 40}},
      {{200, 200}, {40, 40}, {200, 40}, {40, 200}},
      {{120, 20}, {20, 120}, {220, 220}, {60, 160}},
  };
  // Signed arithmetic matters here: cell 0 starts at -16, which the loops then clip to the
  // picture.
  const int x0 = int(8 * c) - 16, y0 = int(8 * r) - 16;
  for (int y = std::max(y0, 0); y < std::min(y0 + 32, int(p.height())); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x0 + 32, int(p.width())); ++x) {
      std::uint8_t* px = p.row(y) + 3 * x;
      if (!sharp) {
        px[0] = px[1] = px[2] = 66;
        continue;
      }
      // The quarter is 0 to 3, row by row, measured from the unclipped corner.
      const int q = (y - y0 >= 16 ? 2 : 0) + (x - x0 >= 16 ? 1 : 0);
      const auto& tone = kTones[identity % 3][q];
      px[0] = 0;
      // The noise is -30 to 30, so a tone of 20 can reach -10 and must be clamped before the cast.
      px[1] = std::uint8_t(std::clamp(int(tone[0]) + int(noise() % 61) - 30, 0, 255));
      px[2] = std::uint8_t(std::clamp(int(tone[1]) + int(noise() % 61) - 30, 0, 255));
    }
  }
  // The marker cell. On a flat face it keeps the grey's luma (0.299 x 220 = 66), so the region
  // stays flat.
  for (std::uint32_t y = 8 * r; y < std::min(8 * r + 8, p.height()); ++y)
    for (std::uint32_t x = 8 * c; x < std::min(8 * c + 8, p.width()); ++x) {
      std::uint8_t* px = p.row(y) + 3 * x;
      px[0] = red;
      if (!sharp) px[1] = px[2] = 0;
    }
}

}  // namespace vyx::face::testing
