// The JSON text parser behind json::parse: it keeps object members in order with their
// duplicates and the position where each value ends, which the record reader needs to report
// "duplicate field" and "at line L column C". Syntax errors use the same texts as the reader.
#include <charconv>
#include <cstring>

#include "core/json.hpp"

namespace vyx::json {
namespace {

// Bounds how deep arrays and objects may nest, since each level recurses on the stack. The
// outermost value has depth 0, so 128 open brackets parse and the 129th is refused.
constexpr int kMaxDepth = 128;

// Recursive descent in one forward pass: parse_value picks a routine by the first byte, and arrays
// and objects call back into it. On success a routine leaves the cursor just past what it
// accepted; the first error ends the parse. The Parser only views the text, so the caller must
// keep the buffer alive. Call value_at_start first, then expect_end or offset.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Node> value_at_start() {
    skip_ws();
    Node n;
    VYX_TRY_STATUS(parse_value(n, 0));
    return n;
  }

  Status expect_end() {
    skip_ws();
    if (i_ < text_.size()) {
      // Consuming the offending byte first makes the reported column point at it: for "1 x" that
      // is column 3. Other error paths advance before failing for the same reason.
      advance();
      return fail_here("trailing characters");
    }
    return {};
  }

  std::size_t offset() const { return i_; }

 private:
  // Position of the last consumed character (serde-style: column counts consumed bytes).
  Pos pos() const { return Pos{line_, col_}; }

  // The cursor moves only here, so line and column stay in step with the offset. Callers must rule
  // out eof first. After a newline the position is column 0 of the next line, and a two-byte UTF-8
  // character adds two columns.
  void advance() {
    if (text_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }

  std::unexpected<Error> fail_here(std::string_view what) const {
    return std::unexpected<Error>(at(std::string(what), pos()));
  }

  bool eof() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }

  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') advance();
      else break;
    }
  }

  // Expects leading whitespace to be skipped already. depth is the number of containers around
  // this value; scalars ignore it.
  Status parse_value(Node& out, int depth) {
    if (eof()) return fail_here("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n': return literal("null", out, Node::Kind::Null, false);
      case 't': return literal("true", out, Node::Kind::Bool, true);
      case 'f': return literal("false", out, Node::Kind::Bool, false);
      case '"': {
        advance();
        out.kind = Node::Kind::String;
        VYX_TRY_STATUS(parse_string_body(out.string));
        out.end = pos();
        return {};
      }
      case '[': return parse_array(out, depth);
      case '{': return parse_object(out, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        advance();
        return fail_here("expected value");
    }
  }

  // Matches byte by byte, so a mismatch is reported where it occurs: "nux" fails at column 3. What
  // follows the word is left to the caller, so "nullx" fails later as trailing characters.
  Status literal(std::string_view word, Node& out, Node::Kind kind, bool b) {
    for (char w : word) {
      if (eof()) return fail_here("EOF while parsing a value");
      if (peek() != w) {
        advance();
        return fail_here("expected ident");
      }
      advance();
    }
    out.kind = kind;
    out.boolean = b;
    out.end = pos();
    return {};
  }

  // Checks the JSON grammar by hand before converting, because from_chars alone would accept forms
  // such as "01". The scan stops at the first byte that cannot continue the number and leaves it
  // unread.
  Status parse_number(Node& out) {
    std::size_t start = i_;
    bool is_float = false;
    if (peek() == '-') advance();
    if (eof()) return fail_here("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone, so "01" fails at column 2 while "0", "0.5" and "0e1"
      // pass.
      if (!eof() && peek() >= '0' && peek() <= '9') {
        advance();
        return fail_here("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail_here("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        // At the end of input there is no byte to consume, so "1." reports column 2, and "1.x"
        // reports column 3.
        if (!eof()) advance();
        return fail_here("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || !(peek() >= '0' && peek() <= '9')) {
        if (!eof()) advance();
        return fail_here("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view digits = text_.substr(start, i_ - start);
    out.end = pos();
    // The kind follows the spelling: "-5" becomes Int, "5" becomes UInt, and "5.0" or "5e0"
    // becomes Float. 18446744073709551616 is one past the unsigned range, so its conversion fails
    // and it falls through to double.
    if (!is_float) {
      if (digits[0] == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
          out.kind = Node::Kind::Int;
          out.int_value = v;
          return {};
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
          out.kind = Node::Kind::UInt;
          out.uint_value = v;
          return {};
        }
      }
      // Integers beyond 64 bits read as floating point.
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // A literal such as 1e400 is an error here and does not become infinity.
    if (r.ec == std::errc::result_out_of_range) return fail_here("number out of range");
    if (r.ec != std::errc()) return fail_here("invalid number");
    out.kind = Node::Kind::Float;
    out.float_value = d;
    return {};
  }

  // Writes one code point as one to four bytes, with the length marked in the lead byte and six
  // bits in each continuation byte. U+20AC takes the three-byte branch and gives E2 82 AC.
  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits, most significant first, by shifting four bits per digit: "00e9"
  // gives 0xE9. The caller has already consumed the backslash and the u.
  Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail_here("EOF while parsing a string");
      char c = peek();
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail_here("invalid escape");
    }
    return v;
  }

  // After the opening quote; consumes the closing one.
  Status parse_string_body(std::string& out) {
    out.clear();
    while (true) {
      if (eof()) return fail_here("EOF while parsing a string");
      char c = peek();
      advance();
      if (c == '"') return {};
      // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
      // be rejected as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (eof()) return fail_here("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          VYX_TRY(std::uint32_t cp, hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof() || peek() != '\\') return fail_here("unexpected end of hex escape");
            advance();
            if (eof() || peek() != 'u') return fail_here("unexpected end of hex escape");
            advance();
            VYX_TRY(std::uint32_t low, hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail_here("invalid escape");
      }
    }
  }

  Status parse_array(Node& out, int depth) {
    // Checked before the bracket is consumed and before any recursion, so the error points at the
    // bracket that goes too deep.
    if (depth >= kMaxDepth) {
      advance();
      return fail_here("recursion limit exceeded");
    }
    advance();  // [
    out.kind = Node::Kind::Array;
    skip_ws();
    if (eof()) return fail_here("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      out.end = pos();
      return {};
    }
    while (true) {
      Node item;
      VYX_TRY_STATUS(parse_value(item, depth + 1));
      out.items.push_back(std::move(item));
      skip_ws();
      if (eof()) return fail_here("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') break;
      if (c != ',') return fail_here("expected `,` or `]`");
      skip_ws();
      // Without this check the bracket would reach parse_value and be reported as "expected
      // value". End of input is left for parse_value to report.
      if (!eof() && peek() == ']') {
        advance();
        return fail_here("trailing comma");
      }
    }
    out.end = pos();
    return {};
  }

  Status parse_object(Node& out, int depth) {
    if (depth >= kMaxDepth) {
      advance();
      return fail_here("recursion limit exceeded");
    }
    advance();  // {
    out.kind = Node::Kind::Object;
    skip_ws();
    if (eof()) return fail_here("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      out.end = pos();
      return {};
    }
    while (true) {
      // Also reached after a comma that ends the input, where peek would read past the text.
      if (eof()) return fail_here("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail_here("key must be a string");
      }
      advance();
      Member m;
      VYX_TRY_STATUS(parse_string_body(m.key));
      // Taken before whitespace and the colon are skipped, so it marks the closing quote of the
      // key. In {"a":1} key_end is column 4, the value ends at column 6 and the object at column
      // 7.
      m.key_end = pos();
      skip_ws();
      if (eof()) return fail_here("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail_here("expected `:`");
      }
      advance();
      skip_ws();
      VYX_TRY_STATUS(parse_value(m.value, depth + 1));
      // Appends without looking for an equal key, so {"a":1,"a":2} yields two members in text
      // order.
      out.members.push_back(std::move(m));
      skip_ws();
      if (eof()) return fail_here("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') break;
      if (c != ',') return fail_here("expected `,` or `}`");
      skip_ws();
      if (!eof() && peek() == '}') {
        advance();
        return fail_here("trailing comma");
      }
    }
    out.end = pos();
    return {};
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 0;
};

}  // namespace

// Accepts exactly one value with optional whitespace around it; empty text is an error.
Result<Node> parse(std::string_view text) {
  Parser p(text);
  VYX_TRY(Node n, p.value_at_start());
  VYX_TRY_STATUS(p.expect_end());
  return n;
}

// Parses one value and ignores what follows it. consumed counts leading whitespace but not
// trailing: " {} x" gives 3. It is left unassigned when parsing fails.
Result<Node> parse_prefix(std::string_view text, std::size_t& consumed) {
  Parser p(text);
  VYX_TRY(Node n, p.value_at_start());
  consumed = p.offset();
  return n;
}

}  // namespace vyx::json
