// Whole-file reading for the decoders; the error is the system's text ("No such file or
// directory (os error 2)").
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace vyx::image {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

}  // namespace vyx::image
