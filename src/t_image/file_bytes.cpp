#include "t_image/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fd.hpp"

namespace vyx::image {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::last_sys_error());
  if (S_ISDIR(st.st_mode)) return fail(platform::sys_error(EISDIR));
  // Read straight into the result. The size is only a hint: a file that grows or shrinks while
  // it is read is read to its end.
  std::vector<std::uint8_t> bytes(st.st_size > 0 ? std::size_t(st.st_size) + 1 : 65536);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    auto got = platform::read_some(fd.get(), reinterpret_cast<char*>(bytes.data() + used), bytes.size() - used);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    used += *got;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace vyx::image
