// One run of the 512-value vision stand-in through our binding (owners, checks, output chosen by
// name) beside the same calls made by a bare C caller on the raw function table, alternating
// runs in one process so that both see the same machine; then the vision input of 512-pixel
// thumbnails. Usage: bench_t_ai [runs per block]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_run.h"
#include "t_ai/encoders/clip_preprocess.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/ort/core.hpp"

namespace fs = std::filesystem;
using namespace vyx;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

image::Image thumbnail(std::uint32_t w, std::uint32_t h, unsigned seed) {
  image::Image img(image::Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + 3 * x;
      p[0] = std::uint8_t(x * 3 + seed);
      p[1] = std::uint8_t(y * 5 + seed * 7);
      p[2] = std::uint8_t((x ^ y) + seed);
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path dir = fs::temp_directory_path() / ("vyx-ai-bench-" + std::to_string(getpid()));
  const std::string make = std::string("/usr/bin/python3 '") + VYX_AI_MODELS_SCRIPT + "' '" + dir.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "make_ai_models.py failed\n");
    return 1;
  }
  const fs::path model_path = dir / "vision" / "dim512.onnx";
  ai::ort::Environment env({VYX_ONNXRUNTIME_BENCH_LIBRARY});
  auto session = ai::create_onnx_session(env, model_path, "vision");
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  ai::VisionModel model{std::move(*session)};
  auto input = ai::clip_preprocess(thumbnail(512, 384, 1));
  if (!input) return 1;
  std::vector<float> pixels = input->values;
  const void* api = env.core()->api;

  // Warm both paths up (the first runs allocate the runtime's arenas).
  float first_bare = 0;
  BareSession* bare_session = bare_open(api, model_path.c_str());
  bare_vision_runs(bare_session, pixels.data(), 20, &first_bare);
  for (int i = 0; i < 20; ++i) (void)ai::run_vision_model(model, *input);

  // Single runs, one of each in turn, so that both see the same moment of a shared machine.
  std::vector<double> ours, bare;
  float first_ours = 0;
  for (int i = 0; i < runs * 9; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto e = ai::run_vision_model(model, *input);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!e) {
      std::fprintf(stderr, "%s\n", e.error().c_str());
      return 1;
    }
    first_ours = (*e)[0];
    bare.push_back(bare_vision_runs(bare_session, pixels.data(), 1, &first_bare));
  }
  bare_close(bare_session);
  const double o = median(ours) * 1e6, b = median(bare) * 1e6;
  std::printf("vision run (512 values), median of %d runs each: ours %.1f us, bare C %.1f us, ratio %.3f (goal <= 1.05)%s\n",
              runs * 9, o, b, o / b, first_ours == first_bare ? "" : " [outputs differ]");

  std::vector<image::Image> thumbs;
  for (unsigned i = 0; i < 16; ++i) thumbs.push_back(thumbnail(512, 384, i));
  std::vector<double> per_image;
  for (int block = 0; block < 9; ++block) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& t : thumbs) (void)ai::clip_preprocess(t);
    per_image.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / thumbs.size());
  }
  std::printf("clip_preprocess of a 512 x 384 thumbnail: %.0f us per image\n", median(per_image) * 1e6);
  fs::remove_all(dir);
  return 0;
}
