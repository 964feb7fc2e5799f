// The text encoder's tokenizer, read from a tokenizer.json file into an immutable object:
// added tokens split out first, then normalisation, pre-tokenisation, the model (byte-level
// BPE, WordPiece or Unigram), the post-processor's special tokens, truncation and padding. A file that
// names a component or setting this reader does not implement fails at load with
// "unsupported {kind} \"{type}\"", so that nothing is half understood.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::ai {

struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> attention_mask;  // 1 per token, 0 on padding
};

class Tokenizer {
 public:
  // Errors are the reason alone; callers add the file ("Failed to load tokenizer from {}: {}").
  static Result<std::shared_ptr<const Tokenizer>> from_file(const std::filesystem::path& path);
  static Result<std::shared_ptr<const Tokenizer>> from_json(std::string_view text);

  Tokenizer();
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Errors: "regular expression match limit exceeded" and the like.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens) const;

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace vyx::ai
