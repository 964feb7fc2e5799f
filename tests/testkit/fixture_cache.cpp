#include "fixture_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "testkit.hpp"

namespace vyx::testkit {
namespace fs = std::filesystem;

namespace {

// FNV-1a: a new recipe gets a folder of its own, so a changed script is never answered with the
// files of the old one.
std::uint64_t fixture_cache_hash(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

fs::path fixture_cache_root() {
  if (const char* env = std::getenv("VYX_TEST_FIXTURE_CACHE"); env && *env) return env;
  static TempDir own;  // removed when the process ends
  return own.path();
}

// Holds an exclusive lock on a file for its lifetime.
class FixtureCacheLock {
 public:
  explicit FixtureCacheLock(const fs::path& p) : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error(fmt::format("cannot open {}: {}", p.string(), std::strerror(errno)));
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) {
        const int e = errno;
        ::close(fd_);
        throw std::runtime_error(fmt::format("cannot lock {}: {}", p.string(), std::strerror(e)));
      }
  }
  ~FixtureCacheLock() { ::close(fd_); }
  FixtureCacheLock(const FixtureCacheLock&) = delete;
  FixtureCacheLock& operator=(const FixtureCacheLock&) = delete;

 private:
  int fd_;
};

}  // namespace

fs::path cached_fixture(const std::string& name, const std::string& recipe,
                        const std::function<bool(const fs::path& dir)>& make) {
  const fs::path root = fixture_cache_root();
  fs::create_directories(root);
  const std::string key = fmt::format("{}-{:016x}", name, fixture_cache_hash(recipe));
  const fs::path dir = root / key;
  if (fs::exists(dir)) return dir;

  FixtureCacheLock lock(root / (key + ".lock"));
  if (fs::exists(dir)) return dir;  // made by the process we waited for
  const fs::path work = root / (key + ".making");
  std::error_code ec;
  fs::remove_all(work, ec);  // left by a process killed while making it
  fs::create_directories(work);
  bool made = false;
  try {
    made = make(work);
  } catch (...) {
    fs::remove_all(work, ec);
    throw;
  }
  if (!made) {
    fs::remove_all(work, ec);
    return {};
  }
  fs::rename(work, dir);
  return dir;
}

}  // namespace vyx::testkit
