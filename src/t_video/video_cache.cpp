/*
 * Names the playable copies and keeps their folder within its size limits. A final name is derived
 * from the source's path, size and modification time, so a changed source gets a new name and its
 * old copy stays until a trim removes it. The ".tmp" ending given to unfinished copies is what
 * makes the trim pass them over.
 */
#include "t_video/video_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vyx::video {

namespace fs = std::filesystem;

std::uint64_t fnv1a_hash(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    // The byte is mixed in before the multiplication, which wraps modulo 2^64. Copies on disk are
    // found by this value, so changing it would orphan them.
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string prepared_copy_name(std::string_view source_path_text) {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  struct stat st;
  if (::stat(std::string(source_path_text).c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = std::max<std::int64_t>(0, st.st_mtim.tv_sec);
  }
  return fmt::format("{:x}_{}_{}.mp4", fnv1a_hash(source_path_text), size, mtime);
}

std::string prepared_temp_name(std::string_view final_name, std::string_view player_id, std::uint64_t request_id) {
  return fmt::format("{}.{}.{}.tmp", final_name, fnv1a_hash(player_id), request_id);
}

void trim_video_cache(const fs::path& folder) {
  struct Entry {
    fs::path path;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Entry> files;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing ends here; what was counted stays
    const fs::path& p = it->path();
    if (p.native().ends_with(".tmp")) continue;  // a copy being written
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // links and folders stay
    files.push_back({p, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (ec && files.empty()) return;
  if (total <= kVideoCacheTrimAbove) return;
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const auto& f : files) {
    if (total <= kVideoCacheTrimTo) break;
    // Only a successful deletion lowers the total, so a file that cannot be removed makes the loop
    // go on to newer ones.
    if (::unlink(f.path.c_str()) == 0) total -= f.size;
  }
}

}  // namespace vyx::video
