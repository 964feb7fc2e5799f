#include "platform/trash.hpp"

#include <gio/gio.h>

namespace vyx::platform {

Status move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean done = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (done) return ok();
  std::string message = error ? error->message : "Failed to move to trash";
  if (error) g_error_free(error);
  return fail(std::move(message));
}

}  // namespace vyx::platform
