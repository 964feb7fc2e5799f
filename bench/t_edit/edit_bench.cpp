// The image editor's steps on a 24 MP photo-like JPEG made at start-up, one benchmark per step,
// then the whole pipeline; and the exact Lanczos-3 halving of 6000×4000 RGB next to libvips'
// `vips resize in.v out.v 0.5 --kernel lanczos3` on the same picture (its time includes the
// process start and the .v file I/O, a few milliseconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "t_image/decode.hpp"
#include "t_image/edit/operations.hpp"
#include "t_image/encode.hpp"
#include "t_image/resize.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using namespace vyx;
using image::Image;

namespace {

// Draws a synthetic 6000 x 4000 picture and times the editor's operations on it, singly and
// chained. Corpus holds the picture in memory, as a JPEG and as a vips file; it is built once, at
// the first call of corpus(), and shared by all benchmarks. Single steps work on the pixels in
// memory, while the decode and the whole edit start from the JPEG. Smooth waves plus a little
// noise from a fixed seed make the picture the same in every run.
Image photo(std::uint32_t w, std::uint32_t h) {
  Image img(image::Layout::rgb8, w, h);
  std::uint32_t r = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = img.row(y);
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        r = r * 1664525u + 1013904223u;
        const double base = 128 + 90 * std::sin((x * (c + 1)) * 0.003) * std::cos((y + c * 50) * 0.004);
        *p++ = static_cast<std::uint8_t>(std::clamp(int(base) + int(r >> 28) - 8, 0, 255));
      }
  }
  return img;
}

// The order of the members matters: `dir` must exist before the two paths are formed from it, and
// all of them before the constructor body writes the files.
struct Corpus {
  testkit::TempDir dir;
  Image picture = photo(6000, 4000);
  fs::path jpeg = dir / "photo.jpg";
  fs::path vips_in = dir / "in.v";
  Corpus() {
    auto bytes = image::encode_jpeg(picture);
    testkit::write_file(jpeg, std::string(bytes->begin(), bytes->end()));
    // A binary PPM for vips to convert into its own format.
    std::string ppm = "P6\n6000 4000\n255\n";
    // The pixels follow the header directly, as the format wants: 6000 x 4000 x 3 = 72,000,000
    // bytes with no padding between rows.
    ppm.append(reinterpret_cast<const char*>(picture.bytes().data()), picture.bytes().size());
    testkit::write_file(dir / "in.ppm", ppm);
    // The vips command has to be installed for any benchmark that uses the corpus, because a
    // failed conversion ends the whole program.
    if (std::system(("vips copy '" + (dir / "in.ppm").string() + "' '" + vips_in.string() + "'").c_str()) != 0) std::abort();
  }
};
const Corpus& corpus() {
  static Corpus c;
  return c;
}

// The target keeps the shape of the crop: 3700 x 4000 / 5600 = 2642.9, rounded to 2643. BM_Crop
// and BM_ResizeTo4000 repeat these numbers, so change them together to keep the steps comparable
// with the whole.
edit::ImageEdits full_edit() {
  edit::ImageEdits e;
  e.crop_angle = 7;
  e.crop_x = 300;
  e.crop_y = 300;
  e.crop_width = 5600;
  e.crop_height = 3700;
  e.resize_width = 4000;
  e.resize_height = 2643;
  e.brightness = 10;
  e.contrast = 15;
  e.saturation = 1.2f;
  return e;
}

// Fits the decoder to the loader that apply_image_edits expects; the second argument is ignored.
Result<Image> load(const fs::path& p, std::int32_t) { return image::decode_image_file(p); }

void BM_Decode24MP(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(image::decode_image_file(corpus().jpeg));
}
void BM_FreeRotation7(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(edit::rotate_image_by_angle(corpus().picture, 7));
}
void BM_Crop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(image::crop(corpus().picture, 300, 300, 5600, 3700));
}
void BM_ResizeTo4000(benchmark::State& state) {
  // Cropped once outside the loop, so only the resize is timed.
  const Image cropped = image::crop(corpus().picture, 300, 300, 5600, 3700);
  for (auto _ : state) benchmark::DoNotOptimize(image::resize_lanczos3(cropped, 4000, 2643));
}
template <class Step>
void tone(benchmark::State& state, Step step) {
  // The whole picture at a width of 4000: 4000 x 4000 / 6000 = 2666.7, rounded to 2667.
  const Image base = image::to_rgba8(*image::resize_lanczos3(corpus().picture, 4000, 2667));
  for (auto _ : state) {
    // The step changes its image in place, so each iteration needs a new copy, or the adjustments
    // would pile up. The copy is kept out of the time.
    state.PauseTiming();
    Image img = base;
    state.ResumeTiming();
    step(img);
    benchmark::DoNotOptimize(img.bytes().data());
  }
}
void BM_Brightness(benchmark::State& state) { tone(state, [](Image& i) { edit::adjust_brightness(i, 10); }); }
void BM_Contrast(benchmark::State& state) { tone(state, [](Image& i) { edit::adjust_contrast(i, 15); }); }
void BM_Saturation(benchmark::State& state) { tone(state, [](Image& i) { edit::adjust_saturation(i, 1.2f); }); }
void BM_WholeEdit(benchmark::State& state) {
  const auto edits = full_edit();
  // Every iteration goes through `load`, so decoding the JPEG is part of this time.
  for (auto _ : state) {
    auto r = edit::apply_image_edits(corpus().jpeg, edits, load);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
void BM_Lanczos6000To3000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(image::resize_lanczos3(corpus().picture, 3000, 2000));
}
void BM_VipsResizeHalf(benchmark::State& state) {
  const std::string cmd = "vips resize '" + corpus().vips_in.string() + "' '" + (corpus().dir / "out.v").string() +
                          "' 0.5 --kernel lanczos3";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("vips failed");
}

}  // namespace

BENCHMARK(BM_Decode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreeRotation7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeTo4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Brightness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contrast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Saturation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Lanczos6000To3000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here: the work happens in a child process, whose CPU time is not counted as
// this one's.
BENCHMARK(BM_VipsResizeHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
