// Encoding one text: added tokens out first, then each remaining piece through normalisation,
// pre-tokenisation and the model; then the special tokens, truncation and padding.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <glib.h>

#include "t_ai/tokenizer/charsmap.hpp"
#include "t_ai/tokenizer/parts.hpp"

namespace vyx::ai {

namespace {

// ---- Unicode ----------------------------------------------------------------------------------

Result<std::u32string> decode(std::string_view s) {
  // The loop below trusts each lead byte for the character's length, so the text must be valid
  // first. With a length given, a NUL byte inside the text fails as well.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return fail("the text is not valid UTF-8");
  std::u32string out;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) out.push_back(g_utf8_get_char(p));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // g_unichar_to_utf8 asks for room for six bytes and writes no terminator, hence the explicit
  // length.
  char buf[6];
  out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
}

std::string encode_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

Result<std::string> normalize_form(const std::string& s, GNormalizeMode mode) {
  gchar* n = g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), mode);
  // GLib returns null for invalid UTF-8; otherwise the buffer belongs to this function and is
  // freed after the copy.
  if (!n) return fail("the text is not valid UTF-8");
  std::string out(n);
  g_free(n);
  return out;
}

// Every character by its full lower-case mapping, without context (a final capital sigma is σ).
std::string lowercase(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c == 0x130) {  // İ: the one character whose lower case is two
      // An i followed by U+0307, the combining dot above. g_unichar_tolower returns one character
      // and cannot express this pair.
      out += "i\xcc\x87";
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
  }
  return out;
}

bool is_whitespace(char32_t c) { return g_unichar_isspace(c); }

bool is_punctuation(char32_t c) {
  // All ASCII symbols count, including $, + and ^, which Unicode classes as symbols and the switch
  // below would refuse.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONNECT_PUNCTUATION: case G_UNICODE_DASH_PUNCTUATION: case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION: case G_UNICODE_INITIAL_PUNCTUATION: case G_UNICODE_OTHER_PUNCTUATION:
    case G_UNICODE_OPEN_PUNCTUATION: return true;
    default: return false;
  }
}

// Ideograph blocks alone: kana and Hangul lie outside these ranges.
bool is_chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// ---- normalizers ------------------------------------------------------------------------------

Result<std::string> replace_all(const std::string& s, const Normalizer& z) {
  std::string out;
  std::size_t at = 0;
  // `at` is the first byte not yet copied to `out`. The end of the text is a valid place to search
  // from, since a regex can still match there.
  while (at <= s.size()) {
    std::size_t begin, end;
    if (z.regex) {
      VYX_TRY(auto found, z.regex->search(s, at));
      if (!found) break;
      std::tie(begin, end) = *found;
      if (end == begin) {  // an empty match replaces nothing; step over one character
        if (begin >= s.size()) break;
        end = begin + 1;
        while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
        // Copies from `at`, so that text before the empty match is kept too. For x* with content
        // "-", "abxc" steps over a and b on empty matches, replaces x, steps over c and stops at
        // the end: "ab-c".
        out.append(s, at, end - at);
        at = end;
        continue;
      }
    } else {
      begin = s.find(z.literal, at);
      if (begin == std::string::npos) break;
      end = begin + z.literal.size();
    }
    out.append(s, at, begin - at);
    out += z.content;
    at = end;
  }
  if (at < s.size()) out.append(s, at, std::string::npos);
  return out;
}

// The steps run in a fixed order: cleaning and spacing character by character, then accents, then
// lower case. Each later one decodes the text anew, because the one before may have changed its
// characters.
Result<std::string> bert_normalize(const std::string& s, const Normalizer& z) {
  VYX_TRY(auto chars, decode(s));
  std::u32string out;
  for (char32_t c : chars) {
    if (z.clean_text) {
      if (c == 0 || c == 0xFFFD) continue;
      const auto t = g_unichar_type(c);
      // Tab, newline and carriage return are control characters by category. They are let through
      // here so that the whitespace test below turns them into spaces instead of joining the words
      // around them.
      const bool control = (t == G_UNICODE_CONTROL || t == G_UNICODE_FORMAT) && c != '\t' && c != '\n' && c != '\r';
      if (control) continue;
      if (is_whitespace(c)) c = ' ';
    }
    // The spaces make a word of each ideograph for a pre-tokenizer that cuts at whitespace: "ab中c"
    // becomes "ab 中 c".
    if (z.chinese && is_chinese(c)) {
      out += U' ';
      out += c;
      out += U' ';
    } else {
      out += c;
    }
  }
  std::string text = encode_utf8(out);
  if (z.accents) {
    // Decomposition splits é into e and U+0301; the loop below then drops the mark by its
    // category. Without this step a precomposed letter would keep its accent.
    VYX_TRY(text, normalize_form(text, G_NORMALIZE_DEFAULT));
    VYX_TRY(auto d, decode(text));
    std::u32string kept;
    for (char32_t c : d)
      if (g_unichar_type(c) != G_UNICODE_NON_SPACING_MARK) kept += c;
    text = encode_utf8(kept);
  }
  if (z.lower) {
    VYX_TRY(auto d, decode(text));
    text = lowercase(d);
  }
  return text;
}

// At each place the longest key of the charsmap that starts there is replaced by its text, as
// SentencePiece normalises; a character without a key stays.
std::string precompiled(const std::string& s, const Normalizer& z) {
  std::string out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::string_view rest(s.data() + at, s.size() - at);
    if (auto m = charsmap_match(z.trie, z.replacements, rest)) {
      out += m->second;
      // A match is at least one byte long, so the loop advances.
      at += m->first;
      continue;
    }
    const char* next = g_utf8_next_char(s.data() + at);
    // Keys are byte sequences and may end inside a character, so the byte at `at` need not be a
    // lead byte; the minimum keeps the copy within the text.
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(next - (s.data() + at)), s.size() - at);
    out.append(s, at, len);
    at += len;
  }
  return out;
}

// Each normalizer works on the result of the one before, so the order of the list matters. The
// first failure ends the whole run.
Result<std::string> normalize(std::string s, const std::vector<Normalizer>& normalizers) {
  using K = Normalizer::Kind;
  for (const auto& z : normalizers) {
    switch (z.kind) {
      case K::nfc: {
        VYX_TRY(s, normalize_form(s, G_NORMALIZE_DEFAULT_COMPOSE));
        break;
      }
      case K::nfd: {
        VYX_TRY(s, normalize_form(s, G_NORMALIZE_DEFAULT));
        break;
      }
      case K::nfkc: {
        VYX_TRY(s, normalize_form(s, G_NORMALIZE_ALL_COMPOSE));
        break;
      }
      case K::nfkd: {
        VYX_TRY(s, normalize_form(s, G_NORMALIZE_ALL));
        break;
      }
      case K::lowercase: {
        VYX_TRY(auto chars, decode(s));
        s = lowercase(chars);
        break;
      }
      case K::strip: {
        // Works on characters, not bytes, so that wide whitespace such as U+3000 is stripped too.
        VYX_TRY(auto chars, decode(s));
        std::size_t b = 0, e = chars.size();
        if (z.left) while (b < e && is_whitespace(chars[b])) ++b;
        if (z.right) while (e > b && is_whitespace(chars[e - 1])) --e;
        s = encode_utf8(chars.substr(b, e - b));
        break;
      }
      case K::strip_accents: {
        VYX_TRY(auto chars, decode(s));
        // Nothing is decomposed here: a precomposed é keeps its accent unless an earlier step such
        // as NFD has split it.
        std::u32string kept;
        for (char32_t c : chars)
          if (g_unichar_type(c) != G_UNICODE_NON_SPACING_MARK) kept += c;
        s = encode_utf8(kept);
        break;
      }
      case K::replace: {
        VYX_TRY(s, replace_all(s, z));
        break;
      }
      case K::prepend:
        if (!s.empty()) s = z.content + s;
        break;
      case K::bert: {
        VYX_TRY(s, bert_normalize(s, z));
        break;
      }
      case K::precompiled:
        // precompiled() cannot report an error and walks by lead bytes, so validity is settled
        // before the call.
        if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return fail("the text is not valid UTF-8");
        s = precompiled(s, z);
        break;
    }
  }
  return s;
}

// ---- pre-tokenizers ---------------------------------------------------------------------------

struct Span {
  // Byte offsets, `end` excluded. The spans of a text follow one another without gaps and cover
  // all of it, so the pieces cut from them together give back the text.
  std::size_t begin, end;
  bool match;
};

// The text cut into the matches of the pattern and what lies between them.
Result<std::vector<Span>> spans_of(const std::string& s, const PreTokenizer& p) {
  std::vector<Span> spans;
  // `at` is where the last span ended, `from` where the next search begins. They differ only after
  // an empty match.
  std::size_t at = 0, from = 0;
  while (from <= s.size()) {
    std::size_t begin, end;
    if (p.regex) {
      VYX_TRY(auto found, p.regex->search(s, from));
      if (!found) break;
      std::tie(begin, end) = *found;
    } else {
      begin = s.find(p.literal, from);
      if (begin == std::string::npos) break;
      end = begin + p.literal.size();
    }
    if (end == begin) {  // empty matches split nothing
      // `at` stays behind, so the bytes stepped over become part of the next unmatched span.
      from = begin + 1;
      continue;
    }
    if (begin > at) spans.push_back({at, begin, false});
    spans.push_back({begin, end, true});
    at = from = end;
  }
  if (at < s.size()) spans.push_back({at, s.size(), false});
  return spans;
}

// The characters of one class as the matches, one span each.
std::vector<Span> char_spans(const std::string& s, bool (*is_delimiter)(char32_t)) {
  // Neighbouring delimiters are not joined: for commas, "a,,b" gives the spans 0-1, 1-2, 2-3 and
  // 3-4, the middle two as matches.
  std::vector<Span> spans;
  std::size_t at = 0;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) {
    const auto begin = static_cast<std::size_t>(p - s.data());
    const auto end = std::min(s.size(), static_cast<std::size_t>(g_utf8_next_char(p) - s.data()));
    if (!is_delimiter(g_utf8_get_char(p))) continue;
    if (begin > at) spans.push_back({at, begin, false});
    spans.push_back({begin, end, true});
    at = end;
  }
  if (at < s.size()) spans.push_back({at, s.size(), false});
  return spans;
}

// Wider than the decimal digits: letter numbers such as Ⅷ and others such as ½ count too.
bool is_numeric(char32_t c) {
  const auto t = g_unichar_type(c);
  return t == G_UNICODE_DECIMAL_NUMBER || t == G_UNICODE_LETTER_NUMBER || t == G_UNICODE_OTHER_NUMBER;
}

std::vector<std::string> apply_behavior(const std::string& s, const std::vector<Span>& spans, SplitBehavior behavior);

Result<std::vector<std::string>> split(const std::string& s, const PreTokenizer& p) {
  VYX_TRY(auto spans, spans_of(s, p));
  // With `invert` the pattern describes the content, so the stretches between its matches take the
  // part of the delimiters.
  if (p.invert)
    for (auto& sp : spans) sp.match = !sp.match;
  return apply_behavior(s, spans, p.behavior);
}

// Turns spans into pieces; the behaviours differ in where a match goes. For "a-b" with "-" as the
// match: removed gives a, b; isolated gives a, -, b; merged_with_previous gives a-, b;
// merged_with_next gives a, -b. Contiguous is like isolated, but joins neighbouring matches, so
// "a--b" with two one-character matches gives a, --, b.
std::vector<std::string> apply_behavior(const std::string& s, const std::vector<Span>& spans, SplitBehavior behavior) {
  std::vector<std::string> out;
  // Set when the span just handled was a match, in merged_with_next alone. That span has left a
  // piece in `out`, so out.back() exists when this is true.
  bool glue_next = false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& sp = spans[i];
    std::string piece = s.substr(sp.begin, sp.end - sp.begin);
    switch (behavior) {
      case SplitBehavior::removed:
        if (!sp.match) out.push_back(std::move(piece));
        break;
      case SplitBehavior::isolated: out.push_back(std::move(piece)); break;
      case SplitBehavior::merged_with_previous:
        if (sp.match && !out.empty() && i > 0) out.back() += piece;
        else out.push_back(std::move(piece));
        break;
      case SplitBehavior::merged_with_next:
        if (glue_next) out.back() += piece;
        else out.push_back(std::move(piece));
        glue_next = sp.match;
        break;
      case SplitBehavior::contiguous:
        if (sp.match && i > 0 && spans[i - 1].match) out.back() += piece;
        else out.push_back(std::move(piece));
        break;
    }
  }
  return out;
}

// GPT-2's map of the 256 bytes onto printable characters.
const std::array<std::string, 256>& byte_alphabet() {
  // Built once on first use; C++ makes the initialisation of a local static safe between threads.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      // Bytes in these ranges stand for the character of the same number. The rest take the
      // characters from 256 up in byte order: bytes 0 to 32 come first, so newline (10) becomes
      // U+010A and the space (32) becomes U+0120.
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      append_utf8(t[b], printable ? char32_t(b) : char32_t(256 + n++));
    }
    return t;
  }();
  return table;
}

// Cuts at the delimiters and returns the texts themselves. Runs of delimiters, or one at either
// end, make no empty piece, because `cur` is pushed only when it holds something.
std::vector<std::string> split_chars(const std::string& s, bool (*is_delimiter)(char32_t), bool keep_delimiter) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p)) {
    const char32_t c = g_utf8_get_char(p);
    const std::size_t len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    if (is_delimiter(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before it is used again.
      cur.clear();
      if (keep_delimiter) out.emplace_back(p, len);
    } else {
      cur.append(p, len);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Spaces become the replacement character, one is put in front as the scheme says, and with
// `split` every replacement starts a new piece.
void metaspace(const std::string& piece, bool first, const PreTokenizer& p, std::vector<std::string>& out) {
  if (piece.empty()) return;  // nothing to put a replacement in front of
  std::string s;
  // Going byte by byte is fine in UTF-8: the space byte does not occur inside a longer character.
  for (char c : piece) {
    if (c == ' ') s += p.replacement;
    else s += c;
  }
  const bool prepend = p.prepend == PreTokenizer::Prepend::always || (p.prepend == PreTokenizer::Prepend::first && first);
  // A piece that began with a space already starts with the replacement and does not get a second
  // one.
  if (prepend && !s.starts_with(p.replacement)) s.insert(0, p.replacement);
  if (!p.split_words) {
    out.push_back(std::move(s));
    return;
  }
  std::size_t start = 0;
  // Searching from 1 skips a replacement at the very front, which would otherwise cut off an empty
  // piece. "▁a▁b" gives "▁a" and "▁b".
  for (std::size_t at = s.find(p.replacement, 1); at != std::string::npos; at = s.find(p.replacement, at + 1)) {
    out.push_back(s.substr(start, at - start));
    start = at;
  }
  out.push_back(s.substr(start));
}

// Each step is applied to all the pieces the step before left, and the results are gathered in
// text order in `next`. `first_segment` says whether this text opens the whole input, which
// matters to the metaspace step alone.
Result<std::vector<std::string>> pre_tokenize(std::string text, const std::vector<PreTokenizer>& steps, bool first_segment) {
  std::vector<std::string> pieces{std::move(text)};
  using K = PreTokenizer::Kind;
  for (const auto& p : steps) {
    std::vector<std::string> next;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      auto& piece = pieces[index];
      switch (p.kind) {
        case K::metaspace:
          // Index 0 is the first piece of this step's input, so a metaspace step that follows a
          // splitting step treats the later pieces as not first.
          metaspace(piece, first_segment && index == 0, p, next);
          break;
        case K::punctuation:
          for (auto& x : apply_behavior(piece, char_spans(piece, is_punctuation), p.behavior)) next.push_back(std::move(x));
          break;
        case K::digits:
          for (auto& x : apply_behavior(piece, char_spans(piece, is_numeric), p.behavior)) next.push_back(std::move(x));
          break;
        case K::split: {
          VYX_TRY(auto parts, split(piece, p));
          for (auto& x : parts) next.push_back(std::move(x));
          break;
        }
        case K::whitespace: {
          // Here the pattern describes the words: its matches are kept and what lies between them
          // is dropped.
          VYX_TRY(auto spans, spans_of(piece, p));
          for (const auto& sp : spans)
            if (sp.match) next.push_back(piece.substr(sp.begin, sp.end - sp.begin));
          break;
        }
        case K::whitespace_split:
          for (auto& x : split_chars(piece, is_whitespace, false)) next.push_back(std::move(x));
          break;
        case K::bert:
          // Whitespace is dropped, then each punctuation character becomes a piece of its own:
          // "it's ok" gives it, ', s, ok.
          for (auto& word : split_chars(piece, is_whitespace, false))
            for (auto& x : split_chars(word, is_punctuation, true)) next.push_back(std::move(x));
          break;
        case K::byte_level: {
          // Applied to each piece that lacks a leading space, not just to the first of the text.
          if (p.add_prefix_space && !piece.empty() && !piece.starts_with(' ')) piece.insert(piece.begin(), ' ');
          std::vector<std::string> words;
          if (p.regex) {
            VYX_TRY(auto spans, spans_of(piece, p));
            // Matches and the stretches between them are both taken, so no byte of the piece is
            // lost.
            for (const auto& sp : spans) words.push_back(piece.substr(sp.begin, sp.end - sp.begin));
          } else {
            words.push_back(piece);
          }
          const auto& alphabet = byte_alphabet();
          for (const auto& w : words) {
            std::string mapped;
            // Mapped by byte and not by character: é is the bytes C3 A9 and becomes the two
            // characters "Ã©". The vocabulary is looked up in this alphabet afterwards.
            for (unsigned char b : w) mapped += alphabet[b];
            next.push_back(std::move(mapped));
          }
          break;
        }
      }
    }
    // Empty pieces are left out here, so a step need not avoid making them.
    pieces.clear();
    for (auto& x : next)
      if (!x.empty()) pieces.push_back(std::move(x));
  }
  return pieces;
}

// ---- models -----------------------------------------------------------------------------------

std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p))
    out.emplace_back(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  return out;
}

// Appends the ids of one word. The word starts as single characters, pairs are merged in order of
// rank, and what remains is looked up in the vocabulary.
void bpe(const std::string& word, const Model& m, std::vector<std::int64_t>& ids) {
  std::vector<std::string> symbols = chars_of(word);
  if (symbols.empty()) return;
  // The prefix goes on all symbols but the first and the suffix on the last, before any merge,
  // since the ranks are looked up with them. With the suffix "</w>" and no prefix, "low" starts as
  // l, o, w</w>.
  for (std::size_t i = 1; i < symbols.size(); ++i) symbols[i] = m.prefix + symbols[i];
  symbols.back() += m.suffix;
  // Merge the pair of the lowest rank, everywhere it occurs, until no listed pair is left.
  std::string key;
  while (symbols.size() > 1) {
    int best = INT32_MAX;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      key = symbols[i];
      // The NUL separates the two halves: without it the pairs ("ab", "c") and ("a", "bc") would
      // have the same key.
      key += '\0';
      key += symbols[i + 1];
      if (auto r = m.ranks.find(key); r != m.ranks.end()) best = std::min(best, r->second);
    }
    // INT32_MAX stands for no listed pair, so a real rank has to be below it.
    if (best == INT32_MAX) break;
    std::vector<std::string> merged;
    // One pass from left to right, without overlaps: for the pair (a, a), the symbols a a a become
    // aa a. Pairs formed by this merge are considered in the next round, when the lowest rank is
    // found anew.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i + 1 < symbols.size()) {
        key = symbols[i];
        key += '\0';
        key += symbols[i + 1];
        if (auto r = m.ranks.find(key); r != m.ranks.end() && r->second == best) {
          merged.push_back(symbols[i] + symbols[i + 1]);
          // The right half is used up by the merge and must not start another pair.
          ++i;
          continue;
        }
      }
      merged.push_back(std::move(symbols[i]));
    }
    symbols = std::move(merged);
  }
  // True while the last id pushed for this word is the unknown one. A symbol found in the
  // vocabulary or spelled in bytes ends the run, so fuse_unk joins neighbours only.
  bool last_unk = false;
  for (const auto& s : symbols) {
    if (auto found = m.vocab.find(s); found != m.vocab.end()) {
      ids.push_back(found->second);
      last_unk = false;
      continue;
    }
    // All or nothing: the byte ids are collected apart, so that one missing byte piece leaves
    // `ids` untouched and the symbol goes on to the unknown token. For é the pieces are <0xC3> and
    // <0xA9>.
    if (m.byte_fallback) {
      bool all = true;
      std::vector<std::int64_t> bytes;
      for (unsigned char b : s) {
        auto f = m.vocab.find(fmt::format("<0x{:02X}>", b));
        if (f == m.vocab.end()) {
          all = false;
          break;
        }
        bytes.push_back(f->second);
      }
      if (all) {
        ids.insert(ids.end(), bytes.begin(), bytes.end());
        last_unk = false;
        continue;
      }
    }
    if (!m.unk) continue;  // without an unknown token the piece is dropped
    if (m.fuse_unk && last_unk) continue;
    ids.push_back(*m.unk);
    last_unk = true;
  }
}

// The segmentation of the highest total score (Viterbi over the pieces that start at each
// place); a character no piece covers is the unknown piece, and unknown runs are one.
void unigram(const std::string& word, const Model& m, std::vector<std::int64_t>& ids) {
  const std::size_t n = word.size();
  struct Best {
    double score = -1e300;
    std::size_t from = 0;
    std::int64_t id = -1;  // -1: the unknown piece
    bool reached = false;
  };
  // best[i] describes the best segmentation of the first i bytes: its score, its last piece and
  // where that piece starts. The extra entry, best[n], is the whole word.
  std::vector<Best> best(n + 1);
  best[0].score = 0;
  best[0].reached = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!best[i].reached) continue;
    if ((static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;  // inside a character
    const std::size_t char_len =
        std::min<std::size_t>(static_cast<std::size_t>(g_utf8_next_char(word.data() + i) - (word.data() + i)), n - i);
    bool covered = false;
    // No longer candidate than `longest` bytes is tried, which bounds the lookups at each place.
    for (std::size_t len = 1; len <= m.longest && i + len <= n; ++len) {
      const std::size_t end = i + len;
      // A piece must end where a character ends; other lengths are skipped before the lookup.
      if (end < n && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
      auto found = m.vocab.find(word.substr(i, len));
      if (found == m.vocab.end()) continue;
      // Only a piece of exactly this one character counts. When longer pieces start here but this
      // one is missing, the unknown step below is still offered, so each character boundary is
      // reached, and with it the end of the word.
      if (len == char_len) covered = true;
      // The id is also the index into `scores`, so that table needs an entry for each vocabulary
      // id.
      const double score = best[i].score + m.scores[static_cast<std::size_t>(found->second)];
      // With a at -1, b at -2 and ab at -2.5, "ab" first reaches its end at -2.5; a then b comes
      // to -3 and does not replace it. On equal scores the earlier find stays, which is the one
      // whose last piece starts further left.
      if (!best[end].reached || score > best[end].score) best[end] = {score, i, found->second, true};
    }
    if (!covered) {
      const std::size_t end = i + char_len;
      const double score = best[i].score + m.unk_score;
      if (!best[end].reached || score > best[end].score) best[end] = {score, i, -1, true};
    }
  }
  std::vector<std::int64_t> pieces;
  // Follows `from` back from the end of the word. A piece has at least one byte, so `at` falls
  // until it reaches 0; the ids come out last first and are turned round.
  for (std::size_t at = n; at > 0; at = best[at].from) pieces.push_back(best[at].id);
  std::reverse(pieces.begin(), pieces.end());
  bool last_unk = false;
  std::size_t end = 0;
  std::vector<std::size_t> starts;
  // The same walk for the start offsets, so that starts[k] belongs to pieces[k]. They are needed
  // to find the bytes of an unknown piece.
  for (std::size_t at = n; at > 0; at = best[at].from) starts.push_back(best[at].from);
  std::reverse(starts.begin(), starts.end());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::int64_t id = pieces[k];
    // A piece ends where the next one starts, and the last one at the end of the word.
    end = k + 1 < starts.size() ? starts[k + 1] : n;
    if (id >= 0) {
      ids.push_back(id);
      last_unk = false;
      continue;
    }
    if (m.byte_fallback) {  // the character's bytes as <0xXX> pieces, when every one exists
      std::vector<std::int64_t> bytes;
      for (std::size_t b = starts[k]; b < end; ++b) {
        auto f = m.vocab.find(fmt::format("<0x{:02X}>", static_cast<unsigned char>(word[b])));
        if (f == m.vocab.end()) {
          // An unknown piece covers at least one byte, so an empty list after the loop means that
          // a byte piece was missing.
          bytes.clear();
          break;
        }
        bytes.push_back(f->second);
      }
      if (!bytes.empty()) {
        ids.insert(ids.end(), bytes.begin(), bytes.end());
        last_unk = false;
        continue;
      }
    }
    // Without an unknown token the piece adds nothing to `ids`.
    if (m.unk && !(m.fuse_unk && last_unk)) {
      ids.push_back(*m.unk);
      last_unk = true;
    }
  }
}

// Takes the longest piece that fits at the start, then goes on from its end. With the prefix "##"
// and the pieces un, ##aff and ##able, "unaffable" gives those three. The ids are gathered in
// `out` first, because one place without a match makes the whole word unknown.
void wordpiece(const std::string& word, const Model& m, std::vector<std::int64_t>& ids) {
  const auto chars = chars_of(word);
  std::vector<std::int64_t> out;
  // Longer words become unknown without a search, whose cost grows steeply with the length.
  if (chars.size() <= m.max_chars) {
    std::size_t start = 0;
    while (start < chars.size()) {
      std::size_t end = chars.size();
      std::optional<std::int64_t> found;
      // Tries the longest candidate first and shortens it by one character at a time; on success
      // `end` is where the next piece starts.
      for (; end > start; --end) {
        std::string sub = start > 0 ? m.prefix : std::string();
        for (std::size_t i = start; i < end; ++i) sub += chars[i];
        if (auto f = m.vocab.find(sub); f != m.vocab.end()) {
          found = f->second;
          break;
        }
      }
      // Leaves `start` short of the end, so the test below fails and the word falls through to the
      // unknown token.
      if (!found) {
        out.clear();
        break;
      }
      out.push_back(*found);
      start = end;
    }
    if (start == chars.size() && !out.empty()) {
      ids.insert(ids.end(), out.begin(), out.end());
      return;
    }
  }
  if (m.unk) ids.push_back(*m.unk);
}

// ---- added tokens -----------------------------------------------------------------------------

bool word_char(std::string_view s, std::size_t at, bool before) {
  // With `before`, looks at the character that ends at `at`, otherwise at the one that starts
  // there. The two ends of the text count as no word character, so a token there can still stand
  // alone.
  if (before) {
    if (at == 0) return false;
    const char* p = g_utf8_find_prev_char(s.data(), s.data() + at);
    return p && g_unichar_isalnum(g_utf8_get_char(p));
  }
  return at < s.size() && g_unichar_isalnum(g_utf8_get_char(s.data() + at));
}

// Either plain text with `added` empty, or an added token with `text` empty.
struct Segment {
  std::string text;
  std::optional<std::int64_t> added;
};

// The text cut at its added tokens, the longest one where several start at the same place.
std::vector<Segment> split_added(std::string_view text, const std::vector<AddedToken>& added) {
  std::vector<Segment> out;
  std::size_t at = 0, from = 0;
  while (from < text.size() && !added.empty()) {
    std::size_t best = std::string_view::npos;
    const AddedToken* token = nullptr;
    for (const auto& a : added) {
      for (std::size_t pos = text.find(a.content, from); pos != std::string_view::npos;
           pos = text.find(a.content, pos + 1)) {
        // A find inside a longer word is passed over and the search goes on to the next one. The
        // first find accepted ends the inner loop, as a later one of the same token cannot be
        // nearer.
        if (a.single_word && (word_char(text, pos, true) || word_char(text, pos + a.content.size(), false))) continue;
        // The nearest find wins, and at the same place the longer content. `token` is set whenever
        // pos equals best, since pos is not npos inside the loop.
        if (pos < best || (pos == best && a.content.size() > token->content.size())) {
          best = pos;
          token = &a;
        }
        break;
      }
    }
    if (!token) break;
    std::size_t begin = best, end = best + token->content.size();
    // Whitespace beside the token is taken into its span and so vanishes from the text around it.
    // It does not reach back past `at`, the end of the last segment. For "a <x> b" and a token <x>
    // with lstrip, the segments are "a", the token and " b".
    if (token->lstrip)
      while (begin > at && is_whitespace(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (token->rstrip)
      while (end < text.size() && is_whitespace(static_cast<unsigned char>(text[end]))) ++end;
    if (begin > at) out.push_back({std::string(text.substr(at, begin - at)), std::nullopt});
    out.push_back({std::string(), token->id});
    at = from = end;
  }
  if (at < text.size()) out.push_back({std::string(text.substr(at)), std::nullopt});
  return out;
}

}  // namespace

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  const Parts& p = *parts_;
  std::vector<std::int64_t> ids;
  // Cleared by whichever segment comes first, so text behind a leading added token does not count
  // as the start.
  bool first = true;
  for (const auto& segment : split_added(text, p.added)) {
    // The id goes straight into the list: an added token is neither normalised nor cut by the
    // model.
    if (segment.added) {
      ids.push_back(*segment.added);
      first = false;
      continue;
    }
    VYX_TRY(auto normalized, normalize(segment.text, p.normalizers));
    VYX_TRY(auto words, pre_tokenize(std::move(normalized), p.pre_tokenizers, first));
    first = false;
    for (const auto& w : words) {
      switch (p.model.kind) {
        case Model::Kind::bpe: bpe(w, p.model, ids); break;
        case Model::Kind::wordpiece: wordpiece(w, p.model, ids); break;
        case Model::Kind::unigram: unigram(w, p.model, ids); break;
      }
    }
  }
  // Counted before truncation, so that the text is cut to leave room for them.
  const std::size_t specials = add_special_tokens ? p.before.size() + p.after.size() : 0;
  if (p.max_length) {
    // The sizes are unsigned, so the comparison prevents a wrap: a limit of 77 with 2 special
    // tokens leaves 75, while a limit of 2 leaves 0. The special tokens themselves are not cut.
    const std::size_t room = *p.max_length > specials ? *p.max_length - specials : 0;
    if (ids.size() > room) {
      // Keeps the last `room` ids; the other branch keeps the first.
      if (p.truncate_left) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(room));
      else ids.resize(room);
    }
  }
  Encoding e;
  if (add_special_tokens) e.ids = p.before;
  e.ids.insert(e.ids.end(), ids.begin(), ids.end());
  if (add_special_tokens) e.ids.insert(e.ids.end(), p.after.begin(), p.after.end());
  // Text and special tokens are marked 1 before padding, which adds its ids and its zeros in the
  // same place, so both lists keep the same length.
  e.attention_mask.assign(e.ids.size(), 1);
  if (p.pad) {
    // A fixed length is a minimum: a longer sequence is not cut to it. Without one, padding comes
    // from the multiple alone.
    std::size_t target = p.pad_fixed ? std::max(p.pad_length, e.ids.size()) : e.ids.size();
    // Rounds up: 13 ids with a multiple of 8 leave 5 over, and 3 more make 16.
    if (p.pad_multiple > 0 && target % p.pad_multiple != 0) target += p.pad_multiple - target % p.pad_multiple;
    const std::size_t n = target - e.ids.size();
    if (p.pad_left) {
      e.ids.insert(e.ids.begin(), n, p.pad_id);
      e.attention_mask.insert(e.attention_mask.begin(), n, 0);
    } else {
      e.ids.insert(e.ids.end(), n, p.pad_id);
      e.attention_mask.insert(e.attention_mask.end(), n, 0);
    }
  }
  return e;
}

}  // namespace vyx::ai
