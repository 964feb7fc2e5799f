// Messages, primitive readers and conversions between nlohmann values and reader nodes.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/json.hpp"

namespace vyx::json {
namespace {

// Floating point as the messages have always shown it: shortest round-trip digits in plain
// notation, with ".0" when there is no decimal point ("2.5", "20.0", "100000000000000000000.0").
std::string float_text(double d) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A string as the messages quote it: in double quotes with the usual escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string at(std::string message, const Pos& pos) {
  if (pos.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case Node::Kind::Int: return fmt::format("integer `{}`", n.int_value);
    case Node::Kind::UInt: return fmt::format("integer `{}`", n.uint_value);
    case Node::Kind::Float: return fmt::format("floating point `{}`", float_text(n.float_value));
    case Node::Kind::String: return "string " + quoted(n.string);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "null";
}

std::unexpected<Error> invalid_type(const Node& n, std::string_view expected) {
  return std::unexpected<Error>(at(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end));
}

std::unexpected<Error> invalid_value(const Node& n, std::string_view expected) {
  return std::unexpected<Error>(at(fmt::format("invalid value: {}, expected {}", describe(n), expected), n.end));
}

std::unexpected<Error> invalid_length(std::size_t len, std::string_view expected, const Pos& pos) {
  return std::unexpected<Error>(at(fmt::format("invalid length {}, expected {}", len, expected), pos));
}

std::unexpected<Error> unknown_variant(const Node& n, const std::vector<std::string_view>& names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return std::unexpected<Error>(at(fmt::format("unknown variant `{}`, {}", n.string, expected), n.end));
}

std::string struct_expected(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

Value parse_value(std::string_view text) { return Value::parse(text); }
Value parse_value_or_discarded(std::string_view text) { return Value::parse(text, nullptr, false); }
std::string dump_value(const Value& v, int indent) { return v.dump(indent); }
std::string dump_value(const Ordered& v, int indent) { return v.dump(indent); }
std::string dump_value_replacing(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

Node from_value(const Value& v) {
  Node n;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: n.kind = Node::Kind::Null; break;
    case Value::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i >= 0) {
        n.kind = Node::Kind::UInt;
        n.uint_value = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Node::Kind::Int;
        n.int_value = i;
      }
      break;
    }
    case Value::value_t::number_unsigned:
      n.kind = Node::Kind::UInt;
      n.uint_value = v.get<std::uint64_t>();
      break;
    case Value::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.float_value = v.get<double>();
      break;
    case Value::value_t::string:
      n.kind = Node::Kind::String;
      n.string = v.get_ref<const std::string&>();
      break;
    case Value::value_t::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(v.size());
      for (const auto& item : v) n.items.push_back(from_value(item));
      break;
    case Value::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) n.members.push_back(Member{it.key(), from_value(it.value()), {}});
      break;
    case Value::value_t::binary: n.kind = Node::Kind::Null; break;
  }
  return n;
}

Value to_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return Value(nullptr);
    case Node::Kind::Bool: return Value(n.boolean);
    case Node::Kind::Int: return Value(n.int_value);
    case Node::Kind::UInt: return Value(n.uint_value);
    case Node::Kind::Float: return Value(n.float_value);
    case Node::Kind::String: return Value(n.string);
    case Node::Kind::Array: {
      Value out = Value::array();
      for (const Node& item : n.items) out.push_back(to_value(item));
      return out;
    }
    case Node::Kind::Object: {
      Value out = Value::object();
      for (const Member& m : n.members) out[m.key] = to_value(m.value);  // the last duplicate wins
      return out;
    }
  }
  return Value(nullptr);
}

Ordered to_ordered(const Value& v) {
  switch (v.type()) {
    case Value::value_t::array: {
      Ordered out = Ordered::array();
      for (const auto& item : v) out.push_back(to_ordered(item));
      return out;
    }
    case Value::value_t::object: {
      Ordered out = Ordered::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_ordered(it.value());
      return out;
    }
    case Value::value_t::boolean: return Ordered(v.get<bool>());
    case Value::value_t::number_integer: return Ordered(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return Ordered(v.get<std::uint64_t>());
    case Value::value_t::number_float: return Ordered(v.get<double>());
    case Value::value_t::string: return Ordered(v.get_ref<const std::string&>());
    default: return Ordered(nullptr);
  }
}

namespace detail {

Status read_bool(const Node& n, bool& out) {
  if (n.kind != Node::Kind::Bool) return invalid_type(n, "a boolean");
  out = n.boolean;
  return {};
}

Status read_string(const Node& n, std::string& out) {
  if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
  out = n.string;
  return {};
}

Status read_double(const Node& n, double& out) {
  switch (n.kind) {
    case Node::Kind::Float: out = n.float_value; return {};
    case Node::Kind::Int: out = static_cast<double>(n.int_value); return {};
    case Node::Kind::UInt: out = static_cast<double>(n.uint_value); return {};
    default: return invalid_type(n, "f64");
  }
}

Status read_signed(const Node& n, std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view name) {
  if (n.kind == Node::Kind::Int) {
    if (n.int_value < lo || n.int_value > hi) return invalid_value(n, name);
    out = n.int_value;
    return {};
  }
  if (n.kind == Node::Kind::UInt) {
    if (n.uint_value > static_cast<std::uint64_t>(hi)) return invalid_value(n, name);
    out = static_cast<std::int64_t>(n.uint_value);
    return {};
  }
  return invalid_type(n, name);
}

Status read_unsigned(const Node& n, std::uint64_t& out, std::uint64_t hi, std::string_view name) {
  if (n.kind == Node::Kind::UInt) {
    if (n.uint_value > hi) return invalid_value(n, name);
    out = n.uint_value;
    return {};
  }
  if (n.kind == Node::Kind::Int) return invalid_value(n, name);
  return invalid_type(n, name);
}

namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i] (no overlongs, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned c = b(0);
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// True when none of the eight bytes at `p` is a control character, a quote, a backslash or
// outside ASCII; false may also mean "look at each" (never the other way round).
bool plain_ascii8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  // A lane below n (n <= 0x80) sets its high bit in (x - n) & ~x.
  const auto below = [](std::uint64_t v, std::uint64_t n) { return (v - n * kOnes) & ~v & kHigh; };
  return ((x & kHigh) | below(x, 0x20) | below(x ^ (0x22 * kOnes), 1) | below(x ^ (0x5c * kOnes), 1)) == 0;
}

// The tree writer's escapes of s[i, to): the short forms, \u00xx for other control characters,
// UTF-8 kept as it is. Room at `w`: six bytes a byte, and three more for a sequence that starts
// before `to` and ends after it. Answers the end of what was written and where in `s` it stopped
// (`to`, or just past it); a null end when a byte starts no well-formed UTF-8 sequence.
struct Escaped {
  char* end;
  std::size_t next;
};

Escaped write_escaped(char* w, std::string_view s, std::size_t i, std::size_t to) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (i < to) {
    // Runs of bytes that need nothing are copied at once; eight at a time while none of them
    // may need anything (most text of a page of files is plain ASCII: names, paths, labels).
    std::size_t run = i;
    while (run + 8 <= to && plain_ascii8(s.data() + run)) run += 8;
    while (run < to) {
      const auto r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    std::memcpy(w, s.data() + i, run - i);
    w += run - i;
    i = run;
    if (i == to) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s, i);
      if (n == 0) return {nullptr, i};
      std::memcpy(w, s.data() + i, n);
      w += n;
      i += n;
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case '\b': *w++ = 'b'; break;
      case '\t': *w++ = 't'; break;
      case '\n': *w++ = 'n'; break;
      case '\f': *w++ = 'f'; break;
      case '\r': *w++ = 'r'; break;
      default:  // another control character (every other byte below 0x80 ended the run)
        std::memcpy(w, "u00", 3);
        w[3] = kHex[c >> 4];
        w[4] = kHex[c & 0xf];
        w += 5;
    }
    ++i;
  }
  return {w, i};
}

}  // namespace

char* write_string(char* w, std::string_view s) {
  *w++ = '"';
  const Escaped e = write_escaped(w, s, 0, s.size());
  if (!e.end) return nullptr;
  *e.end = '"';
  return e.end + 1;
}

char* write_double(char* w, double d) {
  // What the tree writer's serializer does with a double, without building a value and a
  // serializer (its locale lookup, its output adapter) for each one: a page of files holds
  // hundreds of them.
  if (!std::isfinite(d)) {
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  return nlohmann::detail::to_chars(w, w + kDoubleRoom, d);
}

void append_string(std::string& out, std::string_view s) {
  // Written a piece at a time into room made for the piece's escapes, so that a long text does
  // not make room for six times its length at once.
  constexpr std::size_t kPiece = 4096;
  const std::size_t mark = out.size();
  out += '"';
  std::size_t i = 0;
  bool bad = false;
  while (i < s.size() && !bad) {
    const std::size_t to = std::min(s.size(), i + kPiece);
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 6 * (to - i) + 3, [&](char* p, std::size_t) {
      const Escaped e = write_escaped(p + at, s, i, to);
      if (!e.end) {
        bad = true;
        return at;
      }
      i = e.next;
      return static_cast<std::size_t>(e.end - p);
    });
  }
  if (bad) {
    // Text that is not UTF-8 goes to the tree writer, which throws its own error.
    out.resize(mark);
    out += Ordered(std::string(s)).dump();
    return;
  }
  out += '"';
}

void append_double(std::string& out, double d) {
  char buf[kDoubleRoom];
  out.append(buf, write_double(buf, d));
}

}  // namespace detail
}  // namespace vyx::json
