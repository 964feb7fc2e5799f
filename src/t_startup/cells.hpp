// Process-wide cells that the setup hook fills once (a second value is dropped and the first
// stays): where the side programs ffmpeg and ffprobe live, and the application identifier.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vyx::startup {

// True when this call set the cell.
bool set_side_program_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> side_program_folder();

bool set_app_identifier(std::string identifier);
std::optional<std::string> app_identifier_cell();

}  // namespace vyx::startup
