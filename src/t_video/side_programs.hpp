// Where ffmpeg and ffprobe are found: "ffmpeg-x86_64-unknown-linux-gnu" and
// "ffprobe-x86_64-unknown-linux-gnu" in the side-program folder (the executable's folder joined
// with "ffmpeg", set once by the setup hook), else the plain names "ffmpeg" and "ffprobe" on
// PATH. Every lookup takes the folder as a parameter (default: the process-wide one), so
// tests point them at a folder of fake programs.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyx::video {

inline constexpr std::string_view kFfmpegFile = "ffmpeg-x86_64-unknown-linux-gnu";
inline constexpr std::string_view kFfprobeFile = "ffprobe-x86_64-unknown-linux-gnu";

using ProgramFolder = std::optional<std::filesystem::path>;

// The process-wide side-program folder (unset until the setup hook runs).
ProgramFolder default_program_folder();

// The file in the folder when it exists there, else none; no other folder is searched.
std::optional<std::filesystem::path> find_side_program(std::string_view file, const ProgramFolder& folder);
// The program to start: the folder's file when it exists, else the plain name (looked up on PATH).
std::string resolve_side_program(std::string_view file, std::string_view plain, const ProgramFolder& folder);
std::string get_ffmpeg_program(const ProgramFolder& folder = default_program_folder());
std::string get_ffprobe_program(const ProgramFolder& folder = default_program_folder());

// An absolute form of a media path for a side program's command line, so that no file name is
// read as an ffmpeg protocol ("concat:...") or an option ("-i").
std::string side_program_path_arg(const std::filesystem::path& path);

}  // namespace vyx::video
