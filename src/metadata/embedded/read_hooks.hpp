// A test hook of the metadata readers (the embedded view and the details panel): runs after a
// file's bytes are mapped or read and before its records are read (a test truncates or
// rewrites the file there).
#pragma once
#include <filesystem>
#include <functional>

namespace vyx::metadata {

void set_metadata_read_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace vyx::metadata
