// The prompt texts made from what a PNG's chunks say: a settings object as labelled lines
// ("Prompt:\n{text}", "Seed: 42"), a node graph's prompt texts, and the byte-level helpers
// (text cut to 65,536 bytes at a character boundary, Latin-1 or UTF-8 chunk text, inflated
// chunk text under its cap).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "t_ai_png/prompt_json.hpp"

namespace vyx::ai_png {

inline constexpr std::size_t kMaxPromptBytes = 65536;

// The labelled lines of a settings object, in the order of the parameter table; none for a
// value that is not an object or gives no line.
std::optional<std::string> prompt_parameters(const PromptJson& value);

// Appends "{label}:\n{text}" when the key holds a string that is not empty once trimmed.
void format_prompt_line(const PromptJson& object, std::string_view key, std::string_view label,
                        std::vector<std::string>& lines);
// Appends "{label}: {value}" for a string (trimmed, not empty), a number (as written) or a
// boolean, unless a line for the label is already there.
void prompt_field_value(const PromptJson& object, std::string_view key, std::string_view label,
                        std::vector<std::string>& lines);

// The text trimmed of Unicode white space and cut to 65,536 bytes at the start of a UTF-8
// character; none when nothing is left.
std::optional<std::string> push_prompt_part(std::string_view text);

// The bytes as UTF-8 when they are valid UTF-8, else each byte as the character of that number.
std::string latin1_or_utf8_text(std::string_view bytes);

// A zlib stream of chunk text inflated to at most 65,536 bytes; decoded as Latin-1 or UTF-8
// when `latin1` is set, else as strict UTF-8. None on a damaged or longer stream.
std::optional<std::string> inflate_text_chunk(std::string_view bytes, bool latin1);

// The prompt of a "prompt" chunk: a node graph's text-encoder inputs as the positive and
// negative prompts, a settings object, or the raw text under "Prompt:".
std::optional<std::string> node_graph_prompt(std::string_view text);

}  // namespace vyx::ai_png
