// A test hook of read_embedded_metadata: runs after the file is mapped and before its records
// are read (a test truncates the file there).
#pragma once
#include <filesystem>
#include <functional>

namespace vyx::metadata {

void set_metadata_read_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace vyx::metadata
