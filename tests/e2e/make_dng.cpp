// Writes a small DNG (a 256 × 170 16-bit CFA picture, no preview) for the real-webview media test:
// make_dng <file>
#include <cstdio>

#include "dng_writer.hpp"
#include "testkit.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dng <file>\n");
    return 2;
  }
  auto bytes = vyx::testkit::make_dng({});
  vyx::testkit::write_file(argv[1], std::string(bytes.begin(), bytes.end()));
  return 0;
}
