// The tokenizer.json reader over mutated files (BPE, WordPiece and Unigram with a charsmap): a file loads or fails with its text, and a
// loaded tokenizer encodes a fixed set of texts (its patterns bounded by the match limit)
// without crashing, hanging or allocating without bound.
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "harness.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"

namespace {

// A byte-level BPE in the CLIP layout with a handful of merges.
std::string clip_seed() {
  // Holds the inside of the JSON vocab object. Each letter takes two ids, one bare and one with
  // the word-end suffix: a is 0, a</w> is 1, b is 2, up to z</w> at 51.
  std::string vocab;
  int id = 0;
  for (char c = 'a'; c <= 'z'; ++c) {
    vocab += "\"" + std::string(1, c) + "\": " + std::to_string(id++) + ", ";
    vocab += "\"" + std::string(1, c) + "</w>\": " + std::to_string(id++) + ", ";
  }
  // Each pair in the merges list at the end of the seed has its joined result here: "r e" gives re
  // (100), "re d</w>" gives red</w> (102), "bl ue</w>" gives blue</w> (105). The ids 52 to 99 stay
  // unused.
  vocab += "\"re\": 100, \"ed</w>\": 101, \"red</w>\": 102, \"bl\": 103, \"ue</w>\": 104, \"blue</w>\": 105, ";
  // The last entry has no trailing comma, as the text is spliced directly before the closing
  // brace. Ids 108 and 109 must agree with added_tokens, pad_id and the post-processor.
  vocab += "\",\": 106, \",</w>\": 107, \"<|startoftext|>\": 108, \"<|endoftext|>\": 109";
  // The merges mix both spellings, "r e" as one string and ["b", "l"] as an array, so mutations
  // start from either form.
  return R"({"version": "1.0", "truncation": {"direction": "Right", "max_length": 16, "strategy": "LongestFirst", "stride": 0},
 "padding": {"strategy": {"Fixed": 20}, "direction": "Left", "pad_to_multiple_of": 4, "pad_id": 109},
 "added_tokens": [{"id": 108, "content": "<|startoftext|>", "single_word": false, "lstrip": false, "rstrip": false, "normalized": true, "special": true},
                  {"id": 109, "content": "<|endoftext|>", "single_word": true, "lstrip": true, "rstrip": true, "normalized": true, "special": true}],
 "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
   {"type": "Lowercase"}, {"type": "Strip", "strip_left": true, "strip_right": true}, {"type": "StripAccents"}, {"type": "Prepend", "prepend": "x"}]},
 "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
   {"type": "Split", "pattern": {"Regex": "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"}, "behavior": "Removed", "invert": true},
   {"type": "Split", "pattern": {"String": "e"}, "behavior": "MergedWithNext", "invert": false},
   {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": false}]},
 "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", 109], "cls": ["<|startoftext|>", 108]},
 "decoder": {"type": "ByteLevel"},
 "model": {"type": "BPE", "dropout": null, "unk_token": "<|endoftext|>", "continuing_subword_prefix": "", "end_of_word_suffix": "</w>",
   "fuse_unk": true, "byte_fallback": false, "vocab": {)" +
         vocab + R"(}, "merges": ["r e", "e d</w>", "re d</w>", ["b", "l"], "u e</w>", "bl ue</w>"]}})";
}

// WordPiece with the BERT parts and a template.
std::string wordpiece_seed() {
  // The word green can be matched whole (4) or as gre and ##en (6, 7), and WordPiece takes the
  // longest match first. By the BERT rules "red green, BLUE" becomes 1, 3, 4, 9, 5, 2, with the
  // template adding the 1 and the 2.
  return R"({"version": "1.0", "truncation": null, "padding": null, "added_tokens": [],
 "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true},
 "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "BertPreTokenizer"}, {"type": "WhitespaceSplit"}, {"type": "Whitespace"}]},
 "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
   {"SpecialToken": {"id": "[SEP]", "type_id": 0}}], "pair": [], "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [1], "tokens": ["[CLS]"]},
   "[SEP]": {"id": "[SEP]", "ids": [2], "tokens": ["[SEP]"]}}},
 "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 100,
   "vocab": {"[UNK]": 0, "[CLS]": 1, "[SEP]": 2, "red": 3, "green": 4, "blue": 5, "gre": 6, "##en": 7, "##s": 8, ",": 9, "日": 10}}})";
}

// Unigram with a SentencePiece charsmap of one key ("A" becomes "a"), Metaspace and a template.
std::string unigram_seed() {
  // 67 units, because the highest index used is the leaf at 66. Units left at zero carry no label,
  // so they match no other letter.
  std::vector<std::uint32_t> trie(67, 0);
  trie[0] = 1u << 10;                            // the root: its children at 1 ^ byte
  // 1 ^ 65 is index 64. The unit packs the offset 2 from bit 10 up, the has-leaf flag in bit 8 and
  // the label 65 in the low byte; its leaf is then found at 64 ^ 2 = 66.
  trie[1 ^ 'A'] = (2u << 10) | (1u << 8) | 'A';  // "A", with a leaf at 64 ^ 2
  // The top bit marks a leaf and the remaining bits are its value, here 0.
  trie[66] = 0x80000000u;                        // the leaf: the text at offset 0
  // Four bytes reserved for the trie's length, filled in below.
  std::string map(4, '\0');
  const std::uint32_t size = static_cast<std::uint32_t>(trie.size() * 4);
  // Least significant byte first, whatever the host's byte order: 67 * 4 = 268 is stored as 0C 01
  // 00 00.
  for (int i = 0; i < 4; ++i) map[i] = static_cast<char>(size >> (8 * i));
  for (std::uint32_t u : trie)
    for (int i = 0; i < 4; ++i) map += static_cast<char>(u >> (8 * i));
  // The explicit length 2 keeps the terminating zero, which marks the end of the replacement text.
  // The whole map is 4 + 268 + 2 = 274 bytes.
  map += std::string("a\0", 2);
  return R"({"added_tokens": [{"id": 1, "content": "<s>", "special": true}, {"id": 2, "content": "</s>", "special": true}],
 "normalizer": {"type": "Sequence", "normalizers": [{"type": "Precompiled", "precompiled_charsmap": ")" +
         vyx::base64_encode(map) + R"("},
   {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}, {"type": "Strip", "strip_left": true, "strip_right": true}]},
 "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
 "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
   {"SpecialToken": {"id": "</s>", "type_id": 0}}], "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]},
   "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
 "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": false,
   "vocab": [["<unk>", 0.0], ["<s>", 0.0], ["</s>", 0.0], ["\u2581", -2.0], ["\u2581a", -1.5], ["b", -3.0], ["\u2581ab", -1.0], ["c", -4.5]]}})";
}

}  // namespace

VYX_FUZZ_TARGET(tokenizer_json) {
  t.seeds = [] { return std::vector<std::string>{clip_seed(), wordpiece_seed(), unigram_seed()}; };
  // The pattern (a|a)+$ can backtrack exponentially. It is paired with the last text encoded
  // below, a long run of a ended by b, on which it cannot match.
  t.dictionary = {"\"type\"", "\"Sequence\"", "\"BPE\"", "\"WordPiece\"", "\"Regex\"", "\"String\"", "\"Fixed\"",
                  "\"max_length\"", "\"merges\"", "\"vocab\"", "\"added_tokens\"", "\"invert\"", "\"behavior\"",
                  "(a|a)+$", "\\p{L}", "[", "{", "]", "}", "null", "true", "-1", "4294967296", "1e308"};
  t.inputs = 4000;
  t.run = [](std::string_view input) {
    auto tokenizer = vyx::ai::Tokenizer::from_json(input);
    if (!tokenizer) {
      vyx::fuzz::check(!tokenizer.error().empty(), "a refused file without a reason");
      // A refused file leaves no tokenizer to encode with.
      return;
    }
    // Besides plain words these cover empty text, leading whitespace, multi-byte characters, and
    // special tokens written directly against a word.
    for (std::string_view text : {"red green, BLUE", "", "  \t é日本 🙂 <|endoftext|>red<|startoftext|>",
                                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}) {
      // Encoding may fail for a file that loaded; only a successful result is examined, where each
      // id needs its own mask entry.
      auto encoded = (*tokenizer)->encode(text, true);
      if (encoded) vyx::fuzz::check(encoded->ids.size() == encoded->attention_mask.size(), "ids and mask differ in length");
    }
  };
}
