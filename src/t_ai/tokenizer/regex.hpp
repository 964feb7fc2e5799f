// A regular expression of a tokenizer file, compiled once with Oniguruma (the engine these
// patterns are written for) and matched with a retry limit, so that a hostile pattern fails an
// encode instead of hanging it.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vyx::ai {

class Regex {
 public:
  // Errors: Oniguruma's text of a bad pattern.
  static Result<Regex> compile(std::string_view pattern);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The first match at or after byte `start` of `text`, as [begin, end) byte offsets; fails with
  // "regular expression match limit exceeded" when the pattern backtracks too much.
  Result<std::optional<std::pair<std::size_t, std::size_t>>> search(std::string_view text, std::size_t start) const;

 private:
  Regex() = default;
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace vyx::ai
