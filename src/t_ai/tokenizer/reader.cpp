// Reading tokenizer.json: the strict JSON reader (duplicate keys refused, positions in its
// texts), then each component by its "type". What is not implemented is refused by name.
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

#include <glib.h>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "t_ai/tokenizer/charsmap.hpp"
#include "t_ai/tokenizer/parts.hpp"

namespace vyx::ai {

namespace {

using json::Node;
using Kind = Node::Kind;

// A vocabulary holds tens of thousands of keys: they are checked through a set, not pair by pair.
Status unique_keys(const Node& n) {
  // Walks the whole tree depth first, so a repeated key is refused at any nesting level, inside
  // lists as well as objects.
  if (n.kind == Kind::Object) {
    // The set holds views of the keys, not copies, which is sound because the node is const and
    // outlives this call.
    std::unordered_set<std::string_view> seen;
    seen.reserve(n.members.size());
    for (const auto& m : n.members) {
      // The error carries the position just after the second occurrence: {"a":1,"a":2} is reported
      // at the second "a".
      if (!seen.insert(m.key).second) return fail(json::at(fmt::format("duplicate field `{}`", m.key), m.key_end));
      VYX_TRY_STATUS(unique_keys(m.value));
    }
  } else if (n.kind == Kind::Array) {
    for (const auto& item : n.items) VYX_TRY_STATUS(unique_keys(item));
  }
  return ok();
}

// Gives null both for a missing key and for a node that is not an object, so callers can chain
// lookups without checking the kind first. The pointer leads into the node's own tree and is valid
// only as long as that tree is. The scan returns the first match, which is the sole one once
// unique_keys has passed.
const Node* member(const Node& n, std::string_view key) {
  if (n.kind != Kind::Object) return nullptr;
  for (const auto& m : n.members)
    if (m.key == key) return &m.value;
  return nullptr;
}

// A missing field and an explicit null count as the same thing, so both leave a setting at its
// default. After a false result the pointer can be dereferenced.
bool is_null(const Node* n) { return !n || n->kind == Kind::Null; }

// For required fields: a missing or null value is an error here, unlike in bool_of. Optional
// strings are therefore guarded with is_null before this is called.
Result<std::string> string_of(const Node& n, std::string_view key) {
  const Node* v = member(n, key);
  if (!v || v->kind != Kind::String) return failf("`{}` must be a string", key);
  return v->string;
}

// The fallback covers a missing or null field only. A value of another type, such as 1 or "true",
// is an error rather than the fallback.
Result<bool> bool_of(const Node& n, std::string_view key, bool fallback) {
  const Node* v = member(n, key);
  if (is_null(v)) return fallback;
  if (v->kind != Kind::Bool) return failf("`{}` must be true or false", key);
  return v->boolean;
}

// The reader keeps unsigned and signed integers apart, so both kinds are taken. An unsigned value
// above INT64_MAX, such as 9223372036854775808, is refused instead of wrapping to a negative id,
// and a Float node is refused even if its value is whole.
Result<std::int64_t> int_of(const Node& v, std::string_view what) {
  if (v.kind == Kind::UInt && v.uint_value <= std::uint64_t(INT64_MAX)) return std::int64_t(v.uint_value);
  if (v.kind == Kind::Int) return v.int_value;
  return failf("`{}` must be an integer", what);
}

// Padding is written out for every encode: a downloaded file asking for billions of tokens must
// not make each search allocate them. Text models take a few thousand tokens at most.
constexpr std::int64_t kMaxPadding = 1 << 16;

// Returns the bare unexpected so that the same call can be returned from a Status function and
// from any Result, whatever its value type.
std::unexpected<Error> unsupported(std::string_view kind, std::string_view type) {
  return failf("unsupported {} \"{}\"", kind, type);
}

// Checks for an object first, so that a component written as a string or list is reported as such
// and not as a missing `type`.
Result<std::string> type_of(const Node& n, std::string_view kind) {
  if (n.kind != Kind::Object) return failf("a {} must be an object", kind);
  return string_of(n, "type");
}

// {"String": s} or {"Regex": r}
Status read_pattern(const Node& n, std::string& literal, std::optional<Regex>& regex) {
  // The size must be known to be 1 before members[0] is bound below. An object holding both
  // "String" and "Regex" is refused here, as there would be no rule for which one wins.
  const Node* p = member(n, "pattern");
  if (!p || p->kind != Kind::Object || p->members.size() != 1 || p->members[0].value.kind != Kind::String)
    return fail("`pattern` must be {\"String\": ...} or {\"Regex\": ...}");
  const auto& [key, value, pos] = p->members[0];
  if (key == "String") {
    // An empty literal would match at every position without consuming any text.
    if (value.string.empty()) return fail("an empty `pattern`");
    literal = value.string;
    return ok();
  }
  if (key != "Regex") return unsupported("pattern", key);
  // Compiling here makes a bad expression fail the load rather than a later encode.
  VYX_TRY(auto compiled, Regex::compile(value.string));
  regex.emplace(std::move(compiled));
  return ok();
}

// SentencePiece's charsmap: a little-endian u32 with the trie's size in bytes, the trie (a
// double array of u32 units), then the replacement texts, each ended by a NUL. Every offset the
// trie names is checked here, so that normalising never reads outside the map.
Status read_charsmap(const Node& n, Normalizer& z) {
  VYX_TRY(auto b64, string_of(n, "precompiled_charsmap"));
  auto bytes = base64_decode(b64);
  if (!bytes) return fail("`precompiled_charsmap` is not Base64");
  const std::string& map = *bytes;
  if (map.size() < 4) return fail("the charsmap is cut short");
  std::uint32_t trie_bytes = 0;
  // Goes from the highest byte down, so the bytes 00 04 00 00 give 4 * 256 = 1024. The cast to
  // unsigned char keeps a byte of 0x80 or more from being sign-extended into the upper bits.
  for (int i = 3; i >= 0; --i) trie_bytes = (trie_bytes << 8) | static_cast<unsigned char>(map[i]);
  // The subtraction cannot wrap, since the size was checked to be at least 4. For a map of 20
  // bytes the trie may take at most 16, and it must fill whole 4-byte units for the resize below.
  if (trie_bytes % 4 != 0 || trie_bytes > map.size() - 4 || trie_bytes == 0) return fail("the charsmap's trie lies outside it");
  z.trie.resize(trie_bytes / 4);
  for (std::size_t u = 0; u < z.trie.size(); ++u) {
    std::uint32_t v = 0;
    // Unit u starts after the 4-byte header, so unit 1 is built from bytes 8 to 11.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(map[4 + u * 4 + i]);
    z.trie[u] = v;
  }
  // If the trie fills the map exactly, this starts at the end of the string, which substr allows,
  // and gives an empty text.
  z.replacements = map.substr(4 + trie_bytes);
  // With a NUL as the last byte, a scan for the end of a text that starts anywhere inside the
  // replacements also stops inside them.
  if (!z.replacements.empty() && z.replacements.back() != '\0') return fail("the charsmap's last text is not ended");
  return check_charsmap(z.trie, z.replacements);
}

// Appends to `out` in file order. A Sequence adds no entry of its own: its children are read into
// the same list, so [A, [B, C]] comes out flat as A, B, C. A normalizer is appended only once all
// its fields have been read.
Status read_normalizer(const Node& n, std::vector<Normalizer>& out) {
  VYX_TRY(auto type, type_of(n, "normalizer"));
  using K = Normalizer::Kind;
  Normalizer z;
  if (type == "Sequence") {
    const Node* list = member(n, "normalizers");
    if (!list || list->kind != Kind::Array) return fail("`normalizers` must be a list");
    for (const auto& item : list->items) VYX_TRY_STATUS(read_normalizer(item, out));
    return ok();
  }
  if (type == "NFC") z.kind = K::nfc;
  else if (type == "NFD") z.kind = K::nfd;
  else if (type == "NFKC") z.kind = K::nfkc;
  else if (type == "NFKD") z.kind = K::nfkd;
  else if (type == "Lowercase") z.kind = K::lowercase;
  else if (type == "StripAccents") z.kind = K::strip_accents;
  else if (type == "Strip") {
    z.kind = K::strip;
    VYX_TRY(z.left, bool_of(n, "strip_left", true));
    VYX_TRY(z.right, bool_of(n, "strip_right", true));
  } else if (type == "Replace") {
    z.kind = K::replace;
    VYX_TRY_STATUS(read_pattern(n, z.literal, z.regex));
    VYX_TRY(z.content, string_of(n, "content"));
  } else if (type == "Prepend") {
    z.kind = K::prepend;
    // The text is stored in `content`, the field that Replace uses as well, though its key in the
    // file is `prepend`.
    VYX_TRY(z.content, string_of(n, "prepend"));
  } else if (type == "Precompiled") {
    z.kind = K::precompiled;
    VYX_TRY_STATUS(read_charsmap(n, z));
  } else if (type == "BertNormalizer") {
    z.kind = K::bert;
    VYX_TRY(z.clean_text, bool_of(n, "clean_text", true));
    VYX_TRY(z.chinese, bool_of(n, "handle_chinese_chars", true));
    // Has to be read before strip_accents, because the value stored here is passed as the fallback
    // there. With lowercase false and strip_accents null, accents ends up false.
    VYX_TRY(z.lower, bool_of(n, "lowercase", true));
    // An unset strip_accents follows lowercase.
    VYX_TRY(z.accents, bool_of(n, "strip_accents", z.lower));
  } else {
    return unsupported("normalizer", type);
  }
  out.push_back(std::move(z));
  return ok();
}

// The field is required here. A caller for which it is optional has to test for null first, as
// Punctuation does.
Result<SplitBehavior> behavior_of(const Node& n) {
  VYX_TRY(auto b, string_of(n, "behavior"));
  if (b == "Removed") return SplitBehavior::removed;
  if (b == "Isolated") return SplitBehavior::isolated;
  if (b == "MergedWithPrevious") return SplitBehavior::merged_with_previous;
  if (b == "MergedWithNext") return SplitBehavior::merged_with_next;
  if (b == "Contiguous") return SplitBehavior::contiguous;
  return unsupported("split behavior", b);
}

// Flattens a Sequence in the same way as read_normalizer, but takes the whole Parts because a
// ByteLevel entry also sets a flag outside the list.
Status read_pre_tokenizer(const Node& n, Tokenizer::Parts& parts) {
  VYX_TRY(auto type, type_of(n, "pre-tokenizer"));
  using K = PreTokenizer::Kind;
  // Starts out as Kind::split, which is why the Split branch below sets no kind.
  PreTokenizer p;
  if (type == "Sequence") {
    const Node* list = member(n, "pretokenizers");
    if (!list || list->kind != Kind::Array) return fail("`pretokenizers` must be a list");
    for (const auto& item : list->items) VYX_TRY_STATUS(read_pre_tokenizer(item, parts));
    return ok();
  }
  if (type == "Split") {
    VYX_TRY_STATUS(read_pattern(n, p.literal, p.regex));
    VYX_TRY(p.behavior, behavior_of(n));
    VYX_TRY(p.invert, bool_of(n, "invert", false));
  } else if (type == "ByteLevel") {
    p.kind = K::byte_level;
    VYX_TRY(p.add_prefix_space, bool_of(n, "add_prefix_space", true));
    VYX_TRY(p.use_regex, bool_of(n, "use_regex", true));
    // With use_regex false the expression stays unset, so code that uses p.regex has to look at
    // the flag or the optional first.
    if (p.use_regex) {
      VYX_TRY(auto re, Regex::compile(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"));
      p.regex.emplace(std::move(re));
    }
    // Stays set for the whole tokenizer, wherever in a Sequence the ByteLevel entry stands.
    parts.byte_level = true;
  } else if (type == "Whitespace") {
    p.kind = K::whitespace;
    // Whitespace matches neither alternative and so belongs to no match: "a-b c" gives "a", "-",
    // "b", "c".
    VYX_TRY(auto re, Regex::compile(R"(\w+|[^\w\s]+)"));
    p.regex.emplace(std::move(re));
  } else if (type == "WhitespaceSplit") {
    p.kind = K::whitespace_split;
  } else if (type == "BertPreTokenizer") {
    p.kind = K::bert;
  } else if (type == "Punctuation") {
    p.kind = K::punctuation;
    // The struct's default is `removed`, which would drop the punctuation itself, so this branch
    // sets its own default before looking at the file.
    p.behavior = SplitBehavior::isolated;
    if (!is_null(member(n, "behavior"))) {
      VYX_TRY(p.behavior, behavior_of(n));
    }
  } else if (type == "Digits") {
    p.kind = K::digits;
    VYX_TRY(auto individual, bool_of(n, "individual_digits", false));
    // For "12", isolated makes each digit a piece of its own, while contiguous keeps the run
    // together as one piece.
    p.behavior = individual ? SplitBehavior::isolated : SplitBehavior::contiguous;
  } else if (type == "Metaspace") {
    p.kind = K::metaspace;
    VYX_TRY(p.replacement, string_of(n, "replacement"));
    // Counts characters, not bytes: the usual "▁" is three bytes long and passes as one character.
    if (p.replacement.empty() || g_utf8_strlen(p.replacement.data(), static_cast<gssize>(p.replacement.size())) != 1)
      return fail("`replacement` must be one character");
    VYX_TRY(p.split_words, bool_of(n, "split", true));
    // prepend_scheme wins when it is present. add_prefix_space is read only without it, and can
    // then choose between `always` and `never` but not `first`.
    if (const Node* scheme = member(n, "prepend_scheme"); !is_null(scheme)) {
      VYX_TRY(auto s, string_of(n, "prepend_scheme"));
      if (s == "always") p.prepend = PreTokenizer::Prepend::always;
      else if (s == "first") p.prepend = PreTokenizer::Prepend::first;
      else if (s == "never") p.prepend = PreTokenizer::Prepend::never;
      else return unsupported("prepend scheme", s);
    } else {
      VYX_TRY(auto add, bool_of(n, "add_prefix_space", true));
      p.prepend = add ? PreTokenizer::Prepend::always : PreTokenizer::Prepend::never;
    }
  } else {
    return unsupported("pre-tokenizer", type);
  }
  parts.pre_tokenizers.push_back(std::move(p));
  return ok();
}

Status read_vocab(const Node& n, Model& m) {
  // Reads the object form used by BPE and WordPiece, where each token names its own id. Unigram
  // has a list instead and goes through read_unigram.
  const Node* vocab = member(n, "vocab");
  if (!vocab || vocab->kind != Kind::Object) return fail("`vocab` must be an object");
  for (const auto& [token, id, pos] : vocab->members) {
    VYX_TRY(auto value, int_of(id, "vocab"));
    m.vocab.emplace(token, value);
  }
  return ok();
}

Status read_unk(const Node& n, Model& m) {
  // Must run after read_vocab, as the token's text is turned into an id by looking it up there.
  // Without an unk_token, m.unk stays empty.
  const Node* unk = member(n, "unk_token");
  if (is_null(unk)) return ok();
  if (unk->kind != Kind::String) return fail("`unk_token` must be a string");
  auto found = m.vocab.find(unk->string);
  if (found == m.vocab.end()) return failf("the unknown token \"{}\" is not in the vocabulary", unk->string);
  m.unk = found->second;
  return ok();
}

// [[piece, score], ...] with `unk_id`.
Status read_unigram(const Node& n, Model& m) {
  // A piece's id is its position in the list, so `scores` can be indexed by the ids stored in
  // `vocab`.
  m.kind = Model::Kind::unigram;
  const Node* vocab = member(n, "vocab");
  if (!vocab || vocab->kind != Kind::Array) return fail("`vocab` must be a list of [piece, score]");
  // Starts at 0 rather than at the first score, so a vocabulary without negative scores gets an
  // unk_score of -10.
  double lowest = 0;
  for (const auto& item : vocab->items) {
    if (item.kind != Kind::Array || item.items.size() != 2 || item.items[0].kind != Kind::String)
      return fail("`vocab` must be a list of [piece, score]");
    const Node& score = item.items[1];
    double value = 0;
    if (score.kind == Kind::Float) value = score.float_value;
    else if (score.kind == Kind::Int) value = double(score.int_value);
    else if (score.kind == Kind::UInt) value = double(score.uint_value);
    else return fail("a piece's score must be a number");
    // Taken before the push below, when the size is still the index that this piece is about to
    // get.
    const auto id = static_cast<std::int64_t>(m.scores.size());
    // unique_keys does not see repeated pieces, since they are list items and not keys. emplace
    // keeps the first id of such a piece, while its score is still pushed, so later ids stay equal
    // to their list positions.
    m.vocab.emplace(item.items[0].string, id);
    m.scores.push_back(value);
    m.longest = std::max(m.longest, item.items[0].string.size());
    lowest = std::min(lowest, value);
  }
  // Scores of -2.5 and -11 give -21, so an unknown piece scores worse than any single listed one.
  m.unk_score = lowest - 10.0;
  if (const Node* unk = member(n, "unk_id"); !is_null(unk)) {
    VYX_TRY(auto id, int_of(*unk, "unk_id"));
    // The range check lets m.unk be used as an index into `scores`.
    if (id < 0 || id >= static_cast<std::int64_t>(m.scores.size())) return fail("`unk_id` lies outside the vocabulary");
    m.unk = id;
  }
  VYX_TRY(m.byte_fallback, bool_of(n, "byte_fallback", false));
  // Set without asking the file: Unigram runs with fused unknowns whatever its JSON says.
  m.fuse_unk = true;
  return ok();
}

Status read_model(const Node& n, Model& m) {
  VYX_TRY(auto type, type_of(n, "model"));
  // Has to branch off before read_vocab, which demands an object and would refuse Unigram's list.
  if (type == "Unigram") return read_unigram(n, m);
  VYX_TRY_STATUS(read_vocab(n, m));
  VYX_TRY_STATUS(read_unk(n, m));
  if (type == "WordPiece") {
    m.kind = Model::Kind::wordpiece;
    m.prefix = "##";
    if (const Node* p = member(n, "continuing_subword_prefix"); !is_null(p)) {
    VYX_TRY(m.prefix, string_of(n, "continuing_subword_prefix"));
  }
    if (const Node* c = member(n, "max_input_chars_per_word"); !is_null(c)) {
      VYX_TRY(auto v, int_of(*c, "max_input_chars_per_word"));
      // Checked before the cast, as a negative number would become a huge size_t and in effect
      // lift the limit.
      if (v <= 0) return fail("`max_input_chars_per_word` must be above 0");
      m.max_chars = std::size_t(v);
    }
    return ok();
  }
  if (type != "BPE") return unsupported("model", type);
  m.kind = Model::Kind::bpe;
  if (const Node* d = member(n, "dropout"); !is_null(d)) {
    // Dropout skips merges at random, so a rate other than zero would make the same text encode
    // differently from one call to the next. Both 0 and 0.0 are accepted as "off".
    const bool zero = (d->kind == Kind::Float && d->float_value == 0) || (d->kind == Kind::UInt && d->uint_value == 0);
    if (!zero) return unsupported("BPE dropout", json::describe(*d));
  }
  if (!is_null(member(n, "continuing_subword_prefix"))) {
    VYX_TRY(m.prefix, string_of(n, "continuing_subword_prefix"));
  }
  if (!is_null(member(n, "end_of_word_suffix"))) {
    VYX_TRY(m.suffix, string_of(n, "end_of_word_suffix"));
  }
  VYX_TRY(m.fuse_unk, bool_of(n, "fuse_unk", false));
  VYX_TRY(m.byte_fallback, bool_of(n, "byte_fallback", false));
  const Node* merges = member(n, "merges");
  if (!merges || merges->kind != Kind::Array) return fail("`merges` must be a list");
  // The rank is the merge's position in the list, and in BPE the lowest rank is applied first, so
  // the file's order must be kept.
  int rank = 0;
  for (const auto& item : merges->items) {
    std::string a, b;
    if (item.kind == Kind::String) {
      // Exactly one space is allowed: "a b" passes, "ab" and "a b c" do not, since the split would
      // be missing or ambiguous. Tokens that contain a space need the list form.
      const auto space = item.string.find(' ');
      if (space == std::string::npos || item.string.find(' ', space + 1) != std::string::npos)
        return failf("bad merge \"{}\"", item.string);
      a = item.string.substr(0, space);
      b = item.string.substr(space + 1);
    } else if (item.kind == Kind::Array && item.items.size() == 2 && item.items[0].kind == Kind::String &&
               item.items[1].kind == Kind::String) {
      a = item.items[0].string;
      b = item.items[1].string;
    } else {
      return fail("a merge must be \"a b\" or [\"a\", \"b\"]");
    }
    // Both halves and their joined text must have ids. For the merge "l o" that means "l", "o" and
    // "lo", so applying a merge cannot produce a token without an id.
    for (const std::string& token : {a, b, a + b}) {
      if (!m.vocab.contains(token)) return failf("the merge \"{} {}\" names \"{}\", which is not in the vocabulary", a, b, token);
    }
    // The NUL keeps the halves apart: without it "ab" + "c" and "a" + "bc" would share one key. A
    // merge listed twice keeps its first, lower rank, while the counter still advances.
    m.ranks.emplace(a + '\0' + b, rank++);
  }
  return ok();
}

Result<std::int64_t> special_id(const Node& pair, std::string_view what) {
  // The token's text is checked for its type only. The id beside it is what gets used, and it is
  // not compared with the vocabulary.
  if (pair.kind != Kind::Array || pair.items.size() != 2 || pair.items[0].kind != Kind::String)
    return failf("`{}` must be [token, id]", what);
  return int_of(pair.items[1], what);
}

Status read_post_processor(const Node& n, Tokenizer::Parts& parts) {
  // The processors of a Sequence all write to the same two lists. ByteLevel leaves them alone,
  // while the other supported types replace them, so the last of those decides.
  VYX_TRY(auto type, type_of(n, "post-processor"));
  if (type == "Sequence") {
    const Node* list = member(n, "processors");
    if (!list || list->kind != Kind::Array) return fail("`processors` must be a list");
    for (const auto& item : list->items) VYX_TRY_STATUS(read_post_processor(item, parts));
    return ok();
  }
  if (type == "ByteLevel") return ok();  // offsets only
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    const Node* cls = member(n, "cls");
    const Node* sep = member(n, "sep");
    if (!cls || !sep) return failf("{} needs `cls` and `sep`", type);
    VYX_TRY(auto c, special_id(*cls, "cls"));
    VYX_TRY(auto s, special_id(*sep, "sep"));
    // Assigned, not appended, so whatever an earlier processor of a Sequence left is replaced.
    parts.before = {c};
    parts.after = {s};
    return ok();
  }
  if (type != "TemplateProcessing") return unsupported("post-processor", type);
  const Node* single = member(n, "single");
  const Node* specials = member(n, "special_tokens");
  if (!single || single->kind != Kind::Array) return fail("`single` must be a list");
  parts.before.clear();
  parts.after.clear();
  // Decides the side an id goes to. For [CLS] with id 101, the Sequence, then [SEP] with id 102,
  // `before` becomes {101} and `after` {102}.
  bool seen_sequence = false;
  for (const auto& piece : single->items) {
    if (member(piece, "Sequence")) {
      if (seen_sequence) return fail("the single template names its sequence twice");
      seen_sequence = true;
      continue;
    }
    const Node* tok = member(piece, "SpecialToken");
    if (!tok) return fail("a template piece must be a SpecialToken or the Sequence");
    VYX_TRY(auto name, string_of(*tok, "id"));
    // Null is carried through both lookups, so the one test below covers a missing special_tokens,
    // a token that is not listed there and an entry without ids.
    const Node* entry = specials ? member(*specials, name) : nullptr;
    const Node* ids = entry ? member(*entry, "ids") : nullptr;
    if (!ids || ids->kind != Kind::Array) return failf("the template's special token \"{}\" has no ids", name);
    // One special token may stand for several ids, which are kept in their order.
    for (const auto& id : ids->items) {
      VYX_TRY(auto v, int_of(id, "ids"));
      (seen_sequence ? parts.after : parts.before).push_back(v);
    }
  }
  // Such a template would encode to its special tokens alone and lose the text.
  if (!seen_sequence) return fail("the single template has no sequence");
  return ok();
}

Status read_truncation(const Node* n, Tokenizer::Parts& parts) {
  // No truncation section leaves max_length empty, which is different from a length of 0: that is
  // accepted below.
  if (is_null(n)) return ok();
  const Node* max = member(*n, "max_length");
  if (!max) return fail("truncation needs `max_length`");
  VYX_TRY(auto length, int_of(*max, "max_length"));
  // Must come before the cast to size_t, which would turn -1 into a limit that is never reached.
  if (length < 0) return fail("`max_length` must not be negative");
  parts.max_length = std::size_t(length);
  if (const Node* d = member(*n, "direction"); !is_null(d)) {
    VYX_TRY(auto dir, string_of(*n, "direction"));
    if (dir != "Left" && dir != "Right") return unsupported("truncation direction", dir);
    parts.truncate_left = dir == "Left";
  }
  if (const Node* s = member(*n, "strategy"); !is_null(s)) {
    VYX_TRY(auto strategy, string_of(*n, "strategy"));
    // A single sequence truncates the same way under each of them.
    if (strategy != "LongestFirst" && strategy != "OnlyFirst" && strategy != "OnlySecond")
      return unsupported("truncation strategy", strategy);
  }
  return ok();  // `stride` only shapes overflowing pieces, which a single encoding drops
}

Status read_padding(const Node* n, Tokenizer::Parts& parts) {
  if (is_null(n)) return ok();
  parts.pad = true;
  // Unlike the other fields here, the strategy is required: if it is missing, the `else if` below
  // refuses the file.
  const Node* strategy = member(*n, "strategy");
  if (strategy && strategy->kind == Kind::Object) {
    const Node* fixed = member(*strategy, "Fixed");
    if (!fixed) return fail("padding `strategy` must be \"BatchLongest\" or {\"Fixed\": n}");
    VYX_TRY(auto length, int_of(*fixed, "Fixed"));
    // The bound is checked on the signed value, before the cast. 65536 still passes and 65537 is
    // refused.
    if (length < 0 || length > kMaxPadding) return unsupported("padding length", std::to_string(length));
    parts.pad_fixed = true;
    parts.pad_length = std::size_t(length);
  } else if (!strategy || strategy->kind != Kind::String || strategy->string != "BatchLongest") {
    return fail("padding `strategy` must be \"BatchLongest\" or {\"Fixed\": n}");
  }
  if (const Node* d = member(*n, "direction"); !is_null(d)) {
    VYX_TRY(auto dir, string_of(*n, "direction"));
    if (dir != "Left" && dir != "Right") return unsupported("padding direction", dir);
    parts.pad_left = dir == "Left";
  }
  if (const Node* id = member(*n, "pad_id"); !is_null(id)) {
    VYX_TRY(parts.pad_id, int_of(*id, "pad_id"));
  }
  if (const Node* m = member(*n, "pad_to_multiple_of"); !is_null(m)) {
    VYX_TRY(auto v, int_of(*m, "pad_to_multiple_of"));
    // Bounded like the fixed length, because rounding up to a multiple can stretch even a
    // one-token encoding to the full multiple. 0 is accepted and equals the default, so it means
    // the same as leaving the field out.
    if (v < 0 || v > kMaxPadding) return unsupported("padding multiple", std::to_string(v));
    parts.pad_multiple = std::size_t(v);
  }
  return ok();
}

Status read_added_tokens(const Node* n, Tokenizer::Parts& parts) {
  // Added tokens carry their own ids and are not looked up in the model's vocabulary, so they can
  // be read before the model.
  if (is_null(n)) return ok();
  if (n->kind != Kind::Array) return fail("`added_tokens` must be a list");
  for (const auto& t : n->items) {
    AddedToken a;
    const Node* id = member(t, "id");
    if (!id) return fail("an added token needs an `id`");
    VYX_TRY(a.id, int_of(*id, "id"));
    VYX_TRY(a.content, string_of(t, "content"));
    // Empty content would be found at every position of a text.
    if (a.content.empty()) return fail("an added token is empty");
    VYX_TRY(a.single_word, bool_of(t, "single_word", false));
    VYX_TRY(a.lstrip, bool_of(t, "lstrip", false));
    VYX_TRY(a.rstrip, bool_of(t, "rstrip", false));
    parts.added.push_back(std::move(a));
  }
  return ok();
}

}  // namespace

// Both are defined here, and not in the header, because Parts is complete only where parts.hpp is
// included, and destroying the owned Parts needs the complete type.
Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;

Result<std::shared_ptr<const Tokenizer>> Tokenizer::from_json(std::string_view text) {
  VYX_TRY(auto root, json::parse(text));
  // Must come before the lookups below: member returns the first match, so a repeated key would
  // otherwise hide its second value without an error.
  VYX_TRY_STATUS(unique_keys(root));
  if (root.kind != Kind::Object) return fail("a tokenizer file must hold an object");
  // Built as a mutable object and handed out as const, so callers can share it without being able
  // to change its parts. If a step fails, the half-filled object is destroyed on return.
  auto tokenizer = std::make_shared<Tokenizer>();
  tokenizer->parts_ = std::make_unique<Parts>();
  Parts& parts = *tokenizer->parts_;
  VYX_TRY_STATUS(read_added_tokens(member(root, "added_tokens"), parts));
  if (const Node* n = member(root, "normalizer"); !is_null(n)) VYX_TRY_STATUS(read_normalizer(*n, parts.normalizers));
  if (const Node* p = member(root, "pre_tokenizer"); !is_null(p)) VYX_TRY_STATUS(read_pre_tokenizer(*p, parts));
  const Node* model = member(root, "model");
  // The model is the one component that a file cannot leave out or set to null.
  if (is_null(model)) return fail("a tokenizer file needs a `model`");
  VYX_TRY_STATUS(read_model(*model, parts.model));
  if (const Node* p = member(root, "post_processor"); !is_null(p)) VYX_TRY_STATUS(read_post_processor(*p, parts));
  // These last two readers test for null themselves, so the result of member can be passed
  // straight in.
  VYX_TRY_STATUS(read_truncation(member(root, "truncation"), parts));
  VYX_TRY_STATUS(read_padding(member(root, "padding"), parts));
  return std::shared_ptr<const Tokenizer>(std::move(tokenizer));
}

Result<std::shared_ptr<const Tokenizer>> Tokenizer::from_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on platforms that translate line ends, so positions in
  // errors match the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a read error after a successful open. An empty file sets the fail bit on `text`, not
  // on `in`, and reaches the JSON parser as an empty string.
  if (in.bad()) return fail("the file cannot be read");
  return from_json(text.str());
}

}  // namespace vyx::ai
