// Inside the tokenizer only: what a tokenizer file is read into.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "t_ai/tokenizer/regex.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace vyx::ai {

struct Normalizer {
  enum class Kind { nfc, nfd, nfkc, nfkd, lowercase, strip, strip_accents, replace, prepend, bert, precompiled } kind =
      Kind::nfc;
  bool left = true, right = true;            // strip
  std::string literal;                       // replace: a String pattern
  std::optional<Regex> regex;                // replace: a Regex pattern
  std::string content;                       // replace, prepend
  bool clean_text = true, chinese = true, accents = false, lower = true;  // bert
  std::vector<std::uint32_t> trie;  // precompiled: the double-array trie of the charsmap
  std::string replacements;         // precompiled: its NUL-terminated replacement texts
};

enum class SplitBehavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

struct PreTokenizer {
  enum class Kind { split, byte_level, whitespace, whitespace_split, bert, metaspace, punctuation, digits } kind =
      Kind::split;
  std::string literal;
  std::optional<Regex> regex;
  SplitBehavior behavior = SplitBehavior::removed;
  bool invert = false;
  bool add_prefix_space = false, use_regex = true;  // byte_level
  std::string replacement = "\xe2\x96\x81";          // metaspace: "▁"
  enum class Prepend { always, first, never } prepend = Prepend::always;
  bool split_words = true;
};

struct Model {
  enum class Kind { bpe, wordpiece, unigram } kind = Kind::bpe;
  std::unordered_map<std::string, std::int64_t> vocab;
  std::unordered_map<std::string, int> ranks;  // "a\0b" -> merge rank
  std::string prefix, suffix;                  // continuing_subword_prefix, end_of_word_suffix
  std::optional<std::int64_t> unk;
  bool fuse_unk = false, byte_fallback = false;
  std::size_t max_chars = 100;  // wordpiece
  std::vector<double> scores;   // unigram, by id
  std::size_t longest = 0;      // unigram: the longest piece in bytes
  double unk_score = 0;         // unigram: below every piece
};

struct AddedToken {
  std::int64_t id = 0;
  std::string content;
  bool single_word = false, lstrip = false, rstrip = false;
};

struct Tokenizer::Parts {
  std::vector<AddedToken> added;
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  bool byte_level = false;  // a ByteLevel pre-tokenizer maps bytes to its alphabet
  Model model;
  std::vector<std::int64_t> before, after;  // the special tokens of a single sequence
  std::optional<std::size_t> max_length;
  bool truncate_left = false;
  bool pad = false, pad_fixed = false, pad_left = false;
  std::size_t pad_length = 0, pad_multiple = 0;
  std::int64_t pad_id = 0;
};

}  // namespace vyx::ai
