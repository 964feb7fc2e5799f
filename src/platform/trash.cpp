/*
 * Wraps GIO's blocking trash call; the handles release the file object and the error on both ways
 * out.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace vyx::platform {

Status move_to_trash(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GErrorPtr error;
  if (g_file_trash(file.get(), nullptr, out(error))) return ok();
  return fail(error_text(error, "Failed to move to trash"));
}

}  // namespace vyx::platform
