/*
 * Finds the longest key at the start of a text in a double-array trie of 32-bit units.
 * check_charsmap walks the trie from its root, charsmap_match follows one text through it, and
 * both step alike: XOR the node with a byte, compare the unit's label, XOR with its offset.
 */
#include "t_ai/tokenizer/charsmap.hpp"

#include <cstring>

namespace vyx::ai {

namespace {

bool has_leaf(std::uint32_t unit) { return (unit >> 8) & 1; }
std::uint32_t value_of(std::uint32_t unit) { return unit & 0x7FFFFFFFu; }
// Bit 31 stays in the label, so a unit that has it set cannot equal a byte and be taken for a
// child.
std::uint32_t label_of(std::uint32_t unit) { return unit & (0x80000000u | 0xFFu); }
// Bit 9 shifts the offset by 8 more: 0x0C00 gives 3, 0x0E00 gives 3 << 8 = 768.
std::size_t offset_of(std::uint32_t unit) { return std::size_t(unit >> 10) << ((unit & (1u << 9)) >> 6); }

std::string_view text_at(std::string_view texts, std::uint32_t at) {
  const char* begin = texts.data() + at;
  return std::string_view(begin, std::strlen(begin));  // the texts end with a NUL (checked at load)
}

// Keys are a handful of bytes; a trie deeper than this or with more nodes is not a charsmap.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxNodes = std::size_t(1) << 22;

Status walk(const std::vector<std::uint32_t>& trie, std::size_t texts, std::size_t node, int depth, std::size_t& nodes) {
  // `nodes` counts visits over the whole recursion, so a cycle ends at the depth limit and heavily
  // shared branches at the count.
  if (depth > kMaxDepth || ++nodes > kMaxNodes) return fail("the charsmap's trie does not end");
  // Byte 0 is left out because node ^ 0 is the node itself, where a key's value is kept.
  for (std::size_t c = 1; c < 256; ++c) {
    const std::size_t at = node ^ c;
    if (at >= trie.size()) continue;
    const std::uint32_t unit = trie[at];
    if (label_of(unit) != c) continue;
    const std::size_t next = at ^ offset_of(unit);
    if (next >= trie.size()) return fail("a charsmap offset lies outside it");
    if (has_leaf(unit) && value_of(trie[next]) >= texts) return fail("a charsmap offset lies outside it");
    VYX_TRY_STATUS(walk(trie, texts, next, depth + 1, nodes));
  }
  return ok();
}

}  // namespace

Status check_charsmap(const std::vector<std::uint32_t>& trie, std::string_view texts) {
  if (trie.empty()) return fail("the charsmap has no trie");
  const std::size_t root = offset_of(trie[0]);
  if (root >= trie.size()) return fail("a charsmap offset lies outside it");
  std::size_t nodes = 0;
  return walk(trie, texts.size(), root, 0, nodes);
}

std::optional<std::pair<std::size_t, std::string_view>> charsmap_match(const std::vector<std::uint32_t>& trie,
                                                                       std::string_view texts, std::string_view text) {
  std::optional<std::pair<std::size_t, std::string_view>> best;
  if (trie.empty()) return best;
  std::size_t node = offset_of(trie[0]);
  for (std::size_t i = 0; i < text.size() && i < std::size_t(kMaxDepth); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    node ^= c;
    if (node >= trie.size()) break;
    const std::uint32_t unit = trie[node];
    if (label_of(unit) != c) break;
    node ^= offset_of(unit);
    if (node >= trie.size()) break;
    // A longer key replaces a shorter one: with keys "a" and "ab", "abc" gives length 2.
    if (has_leaf(unit)) {
      const std::uint32_t at = value_of(trie[node]);
      if (at < texts.size()) best.emplace(i + 1, text_at(texts, at));
    }
  }
  return best;
}

}  // namespace vyx::ai
