// The desktop's trash (freedesktop.org trash through GIO): what the recycle bin is elsewhere.
#pragma once
#include <filesystem>

#include "core/error.hpp"

namespace vyx::platform {

// Moves a file or folder to the trash of its file system. Fails with GIO's message (for
// example when the file system has no trash) and then leaves the entry where it was.
Status move_to_trash(const std::filesystem::path& path);

}  // namespace vyx::platform
