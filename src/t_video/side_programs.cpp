/*
 * Turns a side program's name into the command to start, preferring the file in the given folder
 * and falling back to the plain name, which is left for PATH. An unset folder and a failed
 * existence check both count as not found. Nothing is cached, so each call looks at the disk
 * again.
 */
#include "t_video/side_programs.hpp"

#include <system_error>

#include "t_startup/cells.hpp"

namespace vyx::video {

ProgramFolder default_program_folder() { return startup::side_program_folder(); }

std::optional<std::filesystem::path> find_side_program(std::string_view file, const ProgramFolder& folder) {
  if (!folder) return std::nullopt;
  std::filesystem::path p = *folder / std::string(file);
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}

std::string resolve_side_program(std::string_view file, std::string_view plain, const ProgramFolder& folder) {
  if (auto p = find_side_program(file, folder)) return p->string();
  return std::string(plain);
}

std::string get_ffmpeg_program(const ProgramFolder& folder) { return resolve_side_program(kFfmpegFile, "ffmpeg", folder); }
std::string get_ffprobe_program(const ProgramFolder& folder) {
  return resolve_side_program(kFfprobeFile, "ffprobe", folder);
}

std::string side_program_path_arg(const std::filesystem::path& path) {
  std::error_code ec;
  // Works for outputs that do not exist yet; on an error the path is passed on as given.
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).string();
}

}  // namespace vyx::video
