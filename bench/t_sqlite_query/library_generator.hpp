// Generates a realistic library database for benchmarks: albums of dated event folders, files
// taken through each event's day, a camera and lens mix, ratings, flags, favourites, places with
// GPS, tags, videos, RAW files and Live Photo pairs. The file is made once per size and reused
// (it lives under $VYX_BENCH_DIR, default /tmp/vyx-bench), and the pool is pointed at it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace vyx::bench {

struct GeneratedLibrary {
  std::string db_path;
  std::int64_t files = 0;  // rows in afiles, companion videos included
};

// Makes (or reuses) the library of about `files` files and makes it the current library;
// asking again for the current one changes nothing, so pooled connections stay warm.
Result<GeneratedLibrary> open_generated_library(std::int64_t files);

// The same library in a file of its own with image embeddings of `dimension` values: the
// image and RAW files get clustered random vectors (64 centres), about 3 % of them none, and
// about 5 % of the files lie in folders excluded from search.
Result<GeneratedLibrary> open_generated_library_with_embeddings(std::int64_t files, int dimension);

// The same library in a file of its own named after `variant`, handed once to `extend` (with the
// database path) after the generator filled it, for a benchmark that needs content of its own.
Result<GeneratedLibrary> open_generated_library_variant(std::int64_t files, const std::string& variant,
                                                        std::function<Status(const std::string& path)> extend);

}  // namespace vyx::bench
