#include "metadata/embedded/file_content.hpp"

#include "metadata/embedded/read_hooks.hpp"
#include "platform/fd.hpp"

#include <fmt/format.h>

namespace vyx::metadata {
namespace {

// Files up to 1 MiB are read whole: faulting in a mapping's pages and unmapping it cost far
// more than one read (for a 300 KB photo about 0.6 ms against 35 µs), which showed in every
// import and scan of small photos. Larger files are mapped, so that a big RAW file's metadata
// does not read all of it.
constexpr std::uint64_t kReadWholeBelow = 1024 * 1024;

std::function<void(const std::filesystem::path&)>& read_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

}  // namespace

void set_metadata_read_hook(std::function<void(const std::filesystem::path&)> hook) { read_hook() = std::move(hook); }

std::string file_version_key(const std::filesystem::path& path, const platform::FileStat& st) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(st.modified.time_since_epoch()).count();
  return fmt::format("{}:{}:{}", path.native(), ns, st.size);
}

Result<FileContent> FileContent::load(int fd, const platform::FileStat& before, const std::filesystem::path& path) {
  FileContent c;
  const auto size = static_cast<std::size_t>(before.size);
  if (before.size > kReadWholeBelow)
    if (auto m = platform::GuardedMapping::map(fd, size)) c.mapping_ = std::move(*m);
  if (!c.mapping_) {
    c.whole_.resize(size);
    std::size_t got = 0;
    while (got < size) {
      auto n = platform::read_some(fd, c.whole_.data() + got, size - got);
      if (!n) return fail(n.error().message);
      if (*n == 0) break;
      got += *n;
    }
    c.whole_.resize(got);
  }
  if (read_hook()) read_hook()(path);
  return c;
}

}  // namespace vyx::metadata
