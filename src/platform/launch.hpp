// Starting another program with files, for "open with": a .desktop entry is launched through
// GIO with the files as GFiles (its Exec line decides the arguments); any other path is started
// from an argument vector, the files one argument each, never through a shell. The program is
// not waited for and is not a child that this process must reap or that dies with it.
#pragma once
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::platform {

// The error is the system's (or GIO's) text of a failed start.
Status launch_app_with_files(const std::string& app_path, const std::vector<std::string>& files);

}  // namespace vyx::platform
