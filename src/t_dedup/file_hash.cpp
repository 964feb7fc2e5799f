#include "t_dedup/file_hash.hpp"

#include <fcntl.h>

#include "core/blake3.hpp"
#include "platform/fd.hpp"

namespace vyx::dedup {

Result<std::string> hash_file_content(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  if (buffer.size() < kHashReadSize) buffer.resize(kHashReadSize);
  Blake3 hasher;
  for (bool first = true;; first = false) {
    auto n = platform::read_some(fd.get(), reinterpret_cast<char*>(buffer.data()), kHashReadSize);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
    // A file longer than one read is read on, front to back: the kernel may read further ahead.
    // Asked only then, so that the many small files of a library cost no extra call each.
    if (first && *n == kHashReadSize) (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return hasher.hex();
}

}  // namespace vyx::dedup
