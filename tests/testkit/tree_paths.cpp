// Where the checkout and the build folder are, found from the running executable.
#include <fstream>
#include <stdexcept>
#include <string>

#include "testkit.hpp"

namespace vyx::testkit {
namespace fs = std::filesystem;
namespace {

// Climbs from the test binary's folder to the nearest CMakeCache.txt, whose folder is the build
// tree and whose home-directory entry gives the source tree.
struct Tree {
  fs::path build, source;
};

Tree find_tree() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    if (cache) {
      static constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return {dir, fs::path(line.substr(key.size()))};
      throw std::runtime_error((dir / "CMakeCache.txt").string() + " names no checkout");
    }
    // The root is its own parent, so without this break the loop would never end.
    if (dir == dir.root_path()) break;
  }
  throw std::runtime_error("no build folder above " + exe.string());
}

const Tree& tree() {
  // Searched once, on first use, even across threads; if find_tree throws, the next call tries
  // again.
  static const Tree t = find_tree();
  return t;
}

}  // namespace

// An absolute rel replaces the base folder instead of extending it.
fs::path source_path(const std::string& rel) { return tree().source / rel; }
fs::path build_path(const std::string& rel) { return tree().build / rel; }

}  // namespace vyx::testkit
