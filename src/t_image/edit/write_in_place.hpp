// Rewrites a file that was just created and is not yet anyone's (the saving step's temporary):
// truncated and written through its own descriptor, no rename.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace vyx::edit {

// Errors: the system's text.
Status write_in_place(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace vyx::edit
