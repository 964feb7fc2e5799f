/*
 * Makes deterministic test pictures, keeps file sets on disk between runs, and measures how fast
 * work gets through them. Both rate functions start cores() threads that draw file indexes from
 * one shared atomic counter until the set is used up. In one the thread calls a function in this
 * process; in the other it waits for a shell command, which keeps as many commands running as
 * there are threads.
 */
#include "bench_common.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testkit.hpp"

namespace vyx::bench {

using image::Image;
using image::Layout;
namespace fixtures = image::fixtures;

// hardware_concurrency may return 0 when the count is unknown; at least one worker is needed.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

Image photo(std::uint32_t w, std::uint32_t h, unsigned seed, bool sixteen) {
  Image img(sixteen ? Layout::rgb16 : Layout::rgb8, w, h);
  std::uint32_t r = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        r = r * 1664525u + 1013904223u;
        const double base = 128 + 90 * std::sin((x * (c + 1) + seed * 37) * 0.003) * std::cos((y + c * 50) * 0.004);
        // The top four bits of r give noise from -8 to 7 around a base between 38 and 218.
        const int v = std::clamp(int(base) + int(r >> 28) - 8, 0, 255);
        if (sixteen) {
          // Multiplying by 257 spreads 0..255 over 0..65535, and the added byte fills the low bits
          // with noise.
          const std::uint16_t s = std::uint16_t(v * 257 + (r >> 24 & 0xFF));
          std::memcpy(img.row(y) + (x * 3 + c) * 2, &s, 2);
        } else {
          img.row(y)[x * 3 + c] = std::uint8_t(v);
        }
      }
  return img;
}

std::vector<fs::path> make_set(const fs::path& dir, const std::string& ext, unsigned count,
                               const std::function<fixtures::Bytes(unsigned)>& make) {
  fs::create_directories(dir);
  std::vector<fs::path> files;
  for (unsigned i = 0; i < count; ++i) {
    const fs::path p = dir / ("f" + std::to_string(i) + "." + ext);
    // An existing file is reused as it is, so a change to `make` shows only after the old files
    // are deleted.
    if (!fs::exists(p)) {
      const fixtures::Bytes b = make(i);
      vyx::testkit::write_file(p, std::string(b.begin(), b.end()));
    }
    files.push_back(p);
  }
  return files;
}

double rate_threads(const std::vector<fs::path>& files, const std::function<bool(const fs::path&)>& work) {
  std::atomic<std::size_t> next{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < cores(); ++t)
    pool.emplace_back([&] {
      // The post-increment hands each index to exactly one thread, so slow files do not hold up
      // the others.
      for (std::size_t i; (i = next++) < files.size();)
        if (!work(files[i])) ++failed;
    });
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) std::printf("  (%zu failures)\n", failed.load());
  return double(files.size()) / s;
}

double rate_processes(const std::vector<fs::path>& files, const std::function<std::string(const fs::path&)>& command) {
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < cores(); ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();)
        if (std::system(command(files[i]).c_str()) != 0) std::printf("  baseline failed: %s\n", files[i].c_str());
    });
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return double(files.size()) / s;
}

// Both figures are rates, so a ratio above 1 means ours is faster.
void report(const char* what, double ours, const char* tool, double theirs) {
  std::printf("%-38s ours %8.2f files/s   %-14s %8.2f files/s   ratio %.2f\n", what, ours, tool, theirs, ours / theirs);
}

double time_ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vyx::bench
