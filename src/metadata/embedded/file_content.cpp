#include "metadata/embedded/file_content.hpp"

#include "metadata/embedded/read_hooks.hpp"
#include "platform/fd.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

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
    // The room is read over at once: clearing it first was a second pass over every photo.
    std::optional<std::string> failed;
    c.whole_.resize_and_overwrite(size, [&](char* buf, std::size_t room) {
      std::size_t got = 0;
      while (got < room) {
        auto n = platform::read_some(fd, buf + got, room - got);
        if (!n) {
          failed = n.error().message;
          return std::size_t{0};
        }
        if (*n == 0) break;
        got += *n;
      }
      return got;
    });
    if (failed) return fail(std::move(*failed));
  }
  if (read_hook()) read_hook()(path);
  return c;
}

}  // namespace vyx::metadata
