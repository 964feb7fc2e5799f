/*
 * Sets the webview runtime variable relative to the executable, doing nothing when either part is
 * unknown, and answers the Visual C++ check with a constant.
 */
#include "t_startup/platform_runtime.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vyx::startup {

Status apply_webview_runtime_folder(const std::string& fixed_runtime_path,
                                    const std::optional<std::filesystem::path>& executable) {
  if (fixed_runtime_path.empty()) return ok();
  if (!executable || !executable->has_parent_path()) return ok();
  std::filesystem::path value = executable->parent_path() / fixed_runtime_path;
  // setenv can race with getenv in other threads, so this belongs before they start.
  if (setenv(kWebviewRuntimeVariable, value.c_str(), 1) != 0)
    return failf("Failed to set {} to {}: {}", kWebviewRuntimeVariable, value.string(), std::strerror(errno));
  return ok();
}

bool visual_cpp_runtime_present() { return true; }

}  // namespace vyx::startup
