// The image-generation prompt of a PNG file: the generator's text chunks ("parameters",
// settings JSON under "sd-metadata", "invokeai_metadata", "metadata" or "comment", a node
// graph under "prompt") ranked 100, 90 and 80, the first chunk winning among equals; without
// any, the payload hidden in the alpha channel. The answer is one text of at most 65,536
// bytes, or none. Never fails: anything unreadable or malformed answers none (a malformed
// chunk loses only its own candidate). Only the chunk stream is read in the usual case.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "t_ai_png/png_source.hpp"

namespace vyx::ai_png {

inline constexpr std::size_t kMaxPromptChunks = 4096;
inline constexpr std::uint32_t kMaxTextChunkBytes = 524288;

// Files whose extension is "png" in any letter case.
std::optional<std::string> read_ai_prompt_metadata(const std::filesystem::path& path);

// The same reading over a PNG's bytes from their start (the extension is not looked at).
std::optional<std::string> read_prompt_from_source(PngSource& source);

}  // namespace vyx::ai_png
