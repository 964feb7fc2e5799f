// A 6000 x 4000 page of 24 items drawn from 512-pixel stored thumbnails (shadow, captions, 8
// turned items), and the visible-part resize against scaling the whole picture and cutting.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/base64.hpp"
#include "t_image/encode.hpp"
#include "t_image/resize.hpp"
#include "t_montage/tile.hpp"

namespace vyx::montage {
namespace {

// Opaque test picture with a different ramp in each colour channel.
image::Image gradient(std::uint32_t w, std::uint32_t h) {
  image::Image img(image::Layout::rgba8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      // The casts keep the low eight bits, so the ramps start again every 256 pixels: x = 300
      // gives 44.
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x + y), p[3] = 255;
    }
  return img;
}

void BM_Page24Items(benchmark::State& state) {
  const image::Image thumb = gradient(512, 384);
  const std::string caption = base64_encode(*image::encode_png(gradient(200, 20)));
  std::vector<MontageItem> items;
  for (int i = 0; i < 24; ++i) {
    MontageItem it;
    it.path = "bench.jpg";
    // Six columns by four rows; the integer division i / 6 picks the row. Item 7 lands in column
    // 1, row 1, at x = 1/6 and y = 0.25.
    it.x = float(i % 6) / 6, it.y = float(i / 6) / 4, it.w = 1.0f / 6 - 0.01f, it.h = 0.24f;
    it.border = 0.003f, it.caption_height = 0.01f, it.caption = caption;
    // Every third item is turned: 0, 3, up to 21, eight in all.
    it.rotation = i % 3 == 0 ? 7.5f : 0.0f;
    items.push_back(it);
  }
  image::Image canvas(image::Layout::rgba8, 6000, 4000);
  for (auto _ : state) {
    for (const MontageItem& it : items) {
      // The canvas is moved in and taken back from the result, so each item is drawn over what the
      // earlier ones left. It is not cleared between iterations.
      auto r = render_montage_blocking({std::move(canvas), &it, &thumb, Rgba{255, 255, 255, 255}, true});
      if (!r) state.SkipWithError(r.error().c_str());
      canvas = std::move(*r);
    }
  }
}
// One iteration draws all 24 items: divide by 24 for the time per item.
BENCHMARK(BM_Page24Items)->Unit(benchmark::kMillisecond);

void BM_VisibleQuarter(benchmark::State& state) {
  const image::Image src = gradient(2000, 1500);
  // The last quarter of a 1000 x 750 result, the same rectangle that BM_WholeThenCrop cuts out.
  for (auto _ : state) benchmark::DoNotOptimize(resize_montage_tile(src, 1000, 750, {500, 375, 500, 375}, true));
}
BENCHMARK(BM_VisibleQuarter)->Unit(benchmark::kMillisecond);

void BM_WholeThenCrop(benchmark::State& state) {
  const image::Image src = gradient(2000, 1500);
  for (auto _ : state) {
    // Scales all 750,000 pixels although the crop keeps only 187,500 of them.
    auto whole = image::resize_lanczos3(src, 1000, 750);
    benchmark::DoNotOptimize(image::crop(*whole, 500, 375, 500, 375));
  }
}
BENCHMARK(BM_WholeThenCrop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vyx::montage
