#include "t_image/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fd.hpp"

namespace vyx::image {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error().message);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::last_sys_error().message);
  if (S_ISDIR(st.st_mode)) return fail(platform::sys_error(EISDIR).message);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(st.st_size > 0 ? std::size_t(st.st_size) : 0);
  // The size is only a hint: a file that grows or shrinks while it is read is read to its end.
  char chunk[65536];
  for (;;) {
    auto got = platform::read_some(fd.get(), chunk, sizeof chunk);
    if (!got) return fail(got.error().message);
    if (*got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + *got);
  }
  return bytes;
}

}  // namespace vyx::image
