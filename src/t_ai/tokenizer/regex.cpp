/*
 * Compiles patterns with Oniguruma and finds their matches in UTF-8 text. compile sets the library
 * up on first use and gives the finished pattern to a Regex, which owns it through compiled_ and
 * frees it on destruction. search creates its region and match parameters for each call and frees
 * them before it judges the result, so no match state outlives a call.
 */
#include "t_ai/tokenizer/regex.hpp"

#include <mutex>

#include <oniguruma.h>

namespace vyx::ai {

namespace {

// Backtracking steps allowed per match attempt and per search; patterns of real tokenizers
// need a few hundred at most.
constexpr unsigned long kRetryLimit = 1'000'000;

// Oniguruma keeps its encoding tables in the library's own static state; it is set up once,
// before the first pattern, the way the library asks.
std::once_flag onig_ready;

void initialize() {
  std::call_once(onig_ready, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

struct Regex::Compiled {
  regex_t* re = nullptr;
  ~Compiled() {
    if (re) onig_free(re);
  }
};

// The moves and the destructor are defined here because unique_ptr needs the complete Compiled to
// destroy it. A moved-from Regex holds a null compiled_, which search would dereference, so it may
// only be assigned to or destroyed.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
  initialize();
  Regex out;
  out.compiled_ = std::make_unique<Compiled>();
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  int r = onig_new(&out.compiled_->re, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_DEFAULT, &info);
  if (r != ONIG_NORMAL) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(text, r, &info);
    // Cleared so that ~Compiled does not call onig_free for a pattern that was never built.
    out.compiled_->re = nullptr;
    return failf("bad regular expression: {}", reinterpret_cast<const char*>(text));
  }
  return out;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>> Regex::search(std::string_view text,
                                                                         std::size_t start) const {
  OnigRegion* region = onig_region_new();
  OnigMatchParam* param = onig_new_match_param();
  onig_initialize_match_param(param);
  onig_set_retry_limit_in_match_of_match_param(param, kRetryLimit);
  onig_set_retry_limit_in_search_of_match_param(param, kRetryLimit);
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = s + text.size();
  // The subject begins at s and only the search position at s + start, so look-behind can see the
  // text before start and the offsets count from the beginning of text: \d+ on "ab 12" from 2
  // gives [3, 5).
  int r = onig_search_with_param(compiled_->re, s, end, s + start, end, region, ONIG_OPTION_NONE, param);
  std::optional<std::pair<std::size_t, std::size_t>> found;
  if (r >= 0) found = std::pair<std::size_t, std::size_t>(std::size_t(region->beg[0]), std::size_t(region->end[0]));
  onig_region_free(region, 1);
  onig_free_match_param(param);
  // No match is a success with an empty optional; only the engine's other negative codes become
  // errors.
  if (r == ONIG_MISMATCH || r >= 0) return found;
  if (r == ONIGERR_RETRY_LIMIT_IN_MATCH_OVER || r == ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER)
    return fail("regular expression match limit exceeded");
  OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
  onig_error_code_to_str(message, r);
  return failf("regular expression failed: {}", reinterpret_cast<const char*>(message));
}

}  // namespace vyx::ai
