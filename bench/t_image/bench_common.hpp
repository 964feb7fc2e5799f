// What the image benchmarks share: photo-like pictures, a corpus of files made once into the
// build tree, and rates of our code on N threads against a tool in N processes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image_fixtures.hpp"

namespace vyx::bench {

namespace fs = std::filesystem;

unsigned cores();
// Smooth gradients with fine noise, so codecs work as on real photos.
image::Image photo(std::uint32_t w, std::uint32_t h, unsigned seed, bool sixteen = false);
// dir/f{i}.{ext} for i < count, each made by `make(i)` unless it exists already.
std::vector<fs::path> make_set(const fs::path& dir, const std::string& ext, unsigned count,
                               const std::function<image::fixtures::Bytes(unsigned)>& make);
// Files per second of `work` over the files on N threads.
double rate_threads(const std::vector<fs::path>& files, const std::function<bool(const fs::path&)>& work);
// Files per second of one command per file, N processes at a time.
double rate_processes(const std::vector<fs::path>& files, const std::function<std::string(const fs::path&)>& command);
void report(const char* what, double ours, const char* tool, double theirs);
// Milliseconds of one call.
double time_ms(const std::function<void()>& work);

}  // namespace vyx::bench
