// Prints the path of a generated library database of about N files (made on first use), for the
// grid scrolling benchmark, which copies it into a temporary home as that home's library.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "library_generator.hpp"

int main(int argc, char** argv) {
  std::int64_t files = 0;
  const std::string_view arg = argc == 2 ? argv[1] : "";
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), files);
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || files <= 0) {
    std::fprintf(stderr, "usage: grid_bench_library <number of files>\n");
    return 2;
  }
  auto library = vyx::bench::open_generated_library(files);
  if (!library) {
    std::fprintf(stderr, "grid_bench_library: %s\n", library.error().c_str());
    return 1;
  }
  std::printf("%s\n", library->db_path.c_str());
  return 0;
}
