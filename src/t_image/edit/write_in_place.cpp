/*
 * Fills an existing file with the given bytes and reports a failed open, write or close as an
 * error.
 */
#include "t_image/edit/write_in_place.hpp"

#include <fcntl.h>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace vyx::edit {

Status write_in_place(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Without O_CREAT a missing path is an error, not a new file.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  if (auto w = platform::write_all(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !w)
    return fail(w.error());
  // Closed by hand because some write errors only show up at close.
  if (auto c = fd.close(); !c) return fail(c.error());
  return ok();
}

}  // namespace vyx::edit
