// SentencePiece's precompiled character map: a double-array trie (darts-clone units) from byte
// sequences to offsets of replacement texts. Checked whole when read; looked up with every
// index bounds-checked again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vyx::ai {

// Walks every key of the trie: each unit it reaches and each text offset must lie inside.
Status check_charsmap(const std::vector<std::uint32_t>& trie, std::string_view texts);

// The longest key that `text` starts with: (its length in bytes, its replacement).
std::optional<std::pair<std::size_t, std::string_view>> charsmap_match(const std::vector<std::uint32_t>& trie,
                                                                       std::string_view texts, std::string_view text);

}  // namespace vyx::ai
