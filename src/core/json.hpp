// JSON records: one strict reader and one writer, driven by a field table per record.
//
//   struct SmartRule { std::string id, field, op; json::Value value; };
//   template <> struct json::Record<SmartRule> {
//     static constexpr std::string_view name = "SmartRule";
//     static constexpr auto fields = std::make_tuple(
//         required("id", &SmartRule::id), required("field", &SmartRule::field),
//         required("operator", &SmartRule::op), required("value", &SmartRule::value));
//   };
//   Result<SmartRule> r = json::read<SmartRule>(value);     // parsed arguments
//   Result<SmartRule> t = json::read_text<SmartRule>(text); // file text: duplicates, positions
//   json::Ordered out = json::write(rule);                  // keys in declared order
//
// The error texts are the ones the interface and the stored files have always seen:
// "missing field `x`", "duplicate field `x`", "invalid type: null, expected a string",
// "invalid value: integer `-1`, expected u64", "invalid length 2, expected struct X with 4
// elements", "unknown variant `x`, expected one of `a`, `b`". Text read from a file gets
// " at line L column C" appended.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vyx::json {

using Value = nlohmann::json;            // free JSON values: object keys ascending, last duplicate wins
using Ordered = nlohmann::ordered_json;  // records as written: keys in declared order

// Where a value ends in the text it was read from (1-based); line 0 when it was not read from text.
struct Pos {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct Member;

// A parsed JSON value that keeps what the record reader needs and nlohmann's values drop:
// object members in their order with duplicates, and text positions.
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int (negative integers)
  std::uint64_t uint_value = 0;  // Kind::UInt (non-negative integers)
  double float_value = 0;        // Kind::Float
  std::string string;            // Kind::String
  std::vector<Node> items;       // Kind::Array
  std::vector<Member> members;   // Kind::Object
  Pos end;
};

struct Member {
  std::string key;
  Node value;
  Pos key_end;
};

// Parses a whole text as one JSON value (whitespace around it allowed).
Result<Node> parse(std::string_view text);
// Parses the first JSON value of a text and tells how many bytes it took; what follows is not read.
Result<Node> parse_prefix(std::string_view text, std::size_t& consumed);

Node from_value(const Value& v);
Value to_value(const Node& n);
Ordered to_ordered(const Value& v);

// nlohmann's parser and text writer, compiled once here rather than again in every unit that
// reads or writes JSON text (the parser alone adds some 3 CPU-s to a unit's compile at -O2).
// The same as Value::parse(text), which throws its parse_error on bad text, and v.dump(indent).
Value parse_value(std::string_view text);
// The same as Value::parse(text, nullptr, false): a discarded value instead of a throw on bad text.
Value parse_value_or_discarded(std::string_view text);
std::string dump_value(const Value& v, int indent = -1);
std::string dump_value(const Ordered& v, int indent = -1);
// The same as v.dump() with text that is not valid UTF-8 replaced (U+FFFD) instead of thrown on.
std::string dump_value_replacing(const Value& v);

// ---- messages --------------------------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map"
std::string describe(const Node& n);
// Appends " at line L column C" when the position is known.
std::string at(std::string message, const Pos& pos);
std::unexpected<Error> invalid_type(const Node& n, std::string_view expected);
std::unexpected<Error> invalid_value(const Node& n, std::string_view expected);
std::unexpected<Error> invalid_length(std::size_t len, std::string_view expected, const Pos& pos);
std::unexpected<Error> unknown_variant(const Node& n, const std::vector<std::string_view>& names);
std::string struct_expected(std::string_view name, std::size_t fields);  // "struct X with 4 elements"

// ---- field tables ----------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Default, Optional };

template <class T, class M>
struct Field {
  std::string_view key;
  std::string_view alias_key;
  Presence presence;
  M T::*member;

  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.alias_key = a;
    return f;
  }
  constexpr bool matches(std::string_view k) const {
    return k == key || (!alias_key.empty() && k == alias_key);
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, {}, Presence::Required, member};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, {}, Presence::Default, member};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  return {key, {}, Presence::Optional, member};
}

// Specialise for each record: `name` and `fields`.
template <class T>
struct Record;

// Specialise for string-valued enums: `static constexpr std::array names{std::pair{E::a, "a"}, ...};`
template <class E>
struct Variants;

// Specialise for any other type: static Status read(const Node&, T&); static Ordered write(const T&);
template <class T>
struct Convert;

// The reader and the writers of one record type. A record's field walk is a large template, so a
// header that declares records names each one's codec `extern template struct
// json::Codec<T>;` after its table, and the .cpp of the record's family compiles it once with
// `template struct json::Codec<T>;`: every other unit then calls these instead of instantiating
// the walk again. A record without that line (one used by a single file) is compiled where used.
template <class T>
struct Codec {
  static Status read(const Node& n, T& out);
  // Reads a record straight from a parsed value; false leaves it to read() (see read_direct).
  static bool read_value(const Value& v, T& out);
  static Ordered write(const T& v);
  static void append(std::string& out, const T& v);
};

namespace detail {

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct is_variants : std::false_type {};
template <class T>
struct is_variants<T, std::void_t<decltype(Variants<T>::names)>> : std::true_type {};

template <class T, class = void>
struct has_convert : std::false_type {};
template <class T>
struct has_convert<T, std::void_t<decltype(Convert<T>::read)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_impl(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_impl(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

Status read_bool(const Node& n, bool& out);
Status read_string(const Node& n, std::string& out);
Status read_double(const Node& n, double& out);
Status read_signed(const Node& n, std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view name);
Status read_unsigned(const Node& n, std::uint64_t& out, std::uint64_t hi, std::string_view name);

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else return "u64";
}

template <class T>
Status read_any(const Node& n, T& out);

// Reads a field's value into its slot: null empties an optional member; any other value reads into
// a fresh value of the member's type (its own defaults, not the enclosing record's), kept only
// when it reads. `done` is the reader's answer of success.
template <class M, class Src, class Read, class R>
R read_field_value(M& slot, const Src& value, bool is_null, Read&& read, R done) {
  if constexpr (is_optional<M>::value) {
    if (is_null) {
      slot.reset();
      return done;
    }
    typename M::value_type inner{};
    R r = read(value, inner);
    if (r) slot = std::move(inner);
    return r;
  } else {
    M fresh{};
    R r = read(value, fresh);
    if (r) slot = std::move(fresh);
    return r;
  }
}

// Reads a node into any readable type.
inline constexpr auto read_node_into = [](const Node& n, auto& out) { return read_any(n, out); };

template <class T>
Status read_record(const Node& n, T& out) {
  using R = Record<T>;
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(R::fields)>>;
  if (n.kind == Node::Kind::Object) {
    std::array<bool, count> seen{};
    for (const Member& m : n.members) {
      Status st;
      bool matched = false;
      for_each_field(R::fields, [&](auto index, const auto& field) {
        if (matched || !field.matches(m.key)) return;
        matched = true;
        if (seen[index]) {
          st = std::unexpected<Error>(at("duplicate field `" + std::string(field.key) + "`", m.key_end));
          return;
        }
        seen[index] = true;
        st = read_field_value(out.*(field.member), m.value, m.value.kind == Node::Kind::Null, read_node_into,
                              Status{});
      });
      if (!st) return st;
    }
    Status missing;
    for_each_field(R::fields, [&](auto index, const auto& field) {
      if (!missing || seen[index]) return;
      if (field.presence == Presence::Required) {
        auto& slot = out.*(field.member);
        using M = std::remove_reference_t<decltype(slot)>;
        if constexpr (is_optional<M>::value) {
          slot.reset();  // a required optional reads a missing key as absent
        } else {
          missing = std::unexpected<Error>(at("missing field `" + std::string(field.key) + "`", n.end));
        }
      }
    });
    return missing;
  }
  if (n.kind == Node::Kind::Array) {
    Status st;
    std::size_t i = 0;
    for_each_field(R::fields, [&](auto, const auto& field) {
      if (!st) return;
      auto& slot = out.*(field.member);
      if (i >= n.items.size()) {
        // In the array form only fields with a default may be left out at the end.
        if (field.presence != Presence::Default)
          st = invalid_length(n.items.size(), struct_expected(R::name, count), n.end);
        ++i;
        return;
      }
      const Node& item = n.items[i++];
      st = read_field_value(slot, item, item.kind == Node::Kind::Null, read_node_into, Status{});
    });
    if (!st) return st;
    if (n.items.size() > count) return invalid_length(n.items.size(), "fewer elements in array", n.end);
    return {};
  }
  return invalid_type(n, "struct " + std::string(R::name));
}

template <class E>
Status read_variant(const Node& n, E& out) {
  if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
  for (const auto& [value, name] : Variants<E>::names) {
    if (n.string == name) {
      out = value;
      return {};
    }
  }
  std::vector<std::string_view> names;
  for (const auto& entry : Variants<E>::names) names.push_back(entry.second);
  return unknown_variant(n, names);
}

template <class T>
Status read_any(const Node& n, T& out) {
  if constexpr (has_convert<T>::value) {
    return Convert<T>::read(n, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(n, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(n, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    VYX_TRY_STATUS(read_double(n, d));
    out = static_cast<T>(d);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t v = 0;
    VYX_TRY_STATUS(read_signed(n, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), int_name<T>()));
    out = static_cast<T>(v);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t v = 0;
    VYX_TRY_STATUS(read_unsigned(n, v, std::numeric_limits<T>::max(), int_name<T>()));
    out = static_cast<T>(v);
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    out = to_value(n);
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (n.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    VYX_TRY_STATUS(read_any(n, inner));
    out = std::move(inner);
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (n.kind != Node::Kind::Array) return invalid_type(n, "a sequence");
    out.clear();
    out.reserve(n.items.size());
    for (const Node& item : n.items) {
      typename T::value_type element{};
      VYX_TRY_STATUS(read_any(item, element));
      out.push_back(std::move(element));
    }
    return {};
  } else if constexpr (is_variants<T>::value) {
    return read_variant(n, out);
  } else {
    static_assert(is_record<T>::value, "no JSON reading rule for this type");
    return Codec<T>::read(n, out);
  }
}

// ---- reading a parsed value where it is ----
// Command arguments arrive parsed. Reading a record of them through a node tree copies every
// member into the tree first (the 28 of a view's parameters: a tenth of a warm count). These
// read the value in place and take only what the node reader takes, to the same result; they
// answer false on anything else (a failure, a record's array form), and read() then takes the
// node path, which gives the failure its exact text. Types read through Convert, free values and
// string-valued enums always take the node path.

template <class F>
struct field_member;
template <class T, class M>
struct field_member<Field<T, M>> {
  using type = M;
};

// Records nested deeper than this (a record that holds itself, a tree) take the node path.
inline constexpr int kDirectDepth = 4;

template <class T, int Depth = 0>
constexpr bool direct_readable();

template <class Tuple, int Depth, std::size_t... I>
constexpr bool fields_direct_readable(std::index_sequence<I...>) {
  return (direct_readable<typename field_member<std::tuple_element_t<I, Tuple>>::type, Depth>() && ...);
}

template <class T, int Depth>
constexpr bool direct_readable() {
  if constexpr (has_convert<T>::value || std::is_same_v<T, Value> || is_variants<T>::value) {
    return false;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return true;
  } else if constexpr (is_optional<T>::value || is_vector<T>::value) {
    return direct_readable<typename T::value_type, Depth>();
  } else if constexpr (is_record<T>::value) {
    if constexpr (Depth >= kDirectDepth) {
      return false;
    } else {
      using Tuple = std::remove_const_t<decltype(Record<T>::fields)>;
      return fields_direct_readable<Tuple, Depth + 1>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    }
  } else {
    return false;
  }
}

// What the node tree holds as null (from_value).
inline bool reads_as_null(const Value& v) { return v.is_null() || v.is_discarded() || v.is_binary(); }

template <class T>
bool read_direct(const Value& v, T& out) {
  using VT = Value::value_t;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (v.type()) {
      case VT::number_float: out = static_cast<T>(v.get<double>()); return true;
      case VT::number_integer: out = static_cast<T>(static_cast<double>(v.get<std::int64_t>())); return true;
      case VT::number_unsigned: out = static_cast<T>(static_cast<double>(v.get<std::uint64_t>())); return true;
      default: return false;
    }
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (v.type() == VT::number_integer) {
      const auto i = v.get<std::int64_t>();
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(i);
      return true;
    }
    if (v.type() == VT::number_unsigned) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(u);
      return true;
    }
    return false;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t u = 0;
    if (v.type() == VT::number_unsigned) {
      u = v.get<std::uint64_t>();
    } else if (v.type() == VT::number_integer && v.get<std::int64_t>() >= 0) {
      u = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
      return false;
    }
    if (u > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(u);
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (reads_as_null(v)) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_direct(v, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const Value& item : v) {
      typename T::value_type element{};
      if (!read_direct(item, element)) return false;
      out.push_back(std::move(element));
    }
    return true;
  } else {
    static_assert(is_record<T>::value && direct_readable<T>(), "read only what direct_readable admits");
    return Codec<T>::read_value(v, out);
  }
}

// The object form of read_record, member by member in the value's order.
template <class T>
bool read_record_direct(const Value& v, T& out) {
  using R = Record<T>;
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(R::fields)>>;
  if (!v.is_object()) return false;
  std::array<bool, count> seen{};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const Value& value = it.value();
    bool taken = true, matched = false;
    for_each_field(R::fields, [&](auto index, const auto& field) {
      if (matched || !field.matches(key)) return;
      matched = true;
      if (seen[index]) {  // a field given under its name and its alias
        taken = false;
        return;
      }
      seen[index] = true;
      taken = read_field_value(out.*(field.member), value, reads_as_null(value),
                               [](const Value& v, auto& into) { return read_direct(v, into); }, true);
    });
    if (!taken) return false;
  }
  bool complete = true;
  for_each_field(R::fields, [&](auto index, const auto& field) {
    if (!complete || seen[index] || field.presence != Presence::Required) return;
    auto& slot = out.*(field.member);
    using M = std::remove_reference_t<decltype(slot)>;
    if constexpr (is_optional<M>::value) {
      slot.reset();  // a required optional reads a missing key as absent
    } else {
      complete = false;
    }
  });
  return complete;
}

template <class T>
Ordered write_any(const T& v);

template <class T>
Ordered write_record(const T& v) {
  Ordered out = Ordered::object();
  for_each_field(Record<T>::fields, [&](auto, const auto& field) {
    out[std::string(field.key)] = write_any(v.*(field.member));
  });
  return out;
}

template <class T>
Ordered write_any(const T& v) {
  if constexpr (has_convert<T>::value) {
    return Convert<T>::write(v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return Ordered(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return to_ordered(v);
  } else if constexpr (is_optional<T>::value) {
    if (!v) return Ordered(nullptr);
    return write_any(*v);
  } else if constexpr (is_vector<T>::value) {
    Ordered out = Ordered::array();
    for (const auto& item : v) out.push_back(write_any(item));
    return out;
  } else if constexpr (is_variants<T>::value) {
    for (const auto& [value, name] : Variants<T>::names)
      if (value == v) return Ordered(std::string(name));
    return Ordered(nullptr);
  } else {
    static_assert(is_record<T>::value, "no JSON writing rule for this type");
    return Codec<T>::write(v);
  }
}

// ---- text writer ---------------------------------------------------------------------------
// The same text as write(v).dump(), appended straight to a string: answers of thousands of rows
// are written without building a tree of their values first.

// A JSON string; invalid UTF-8 throws the same error the tree writer throws.
void append_string(std::string& out, std::string_view s);
void append_double(std::string& out, double d);

// The same texts written at a cursor into room made beforehand; each answers the end of what it
// wrote. A string takes at most 2 + 6 * s.size() bytes and answers null, having written
// nothing that counts, when it is not UTF-8; a double takes at most kDoubleRoom bytes.
inline constexpr std::size_t kDoubleRoom = 32;
char* write_string(char* w, std::string_view s);
char* write_double(char* w, double d);

template <class I>
void append_integer(std::string& out, I v) {
  char buf[24];
  const auto r = std::is_signed_v<I> ? std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v))
                                     : std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v));
  out.append(buf, r.ptr);
}

template <class T>
void append_any(std::string& out, const T& v);

// `"key":` of each field of a record, with the comma before all but the first, made once.
template <class T>
const auto& record_key_tokens() {
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(Record<T>::fields)>>;
  static const std::array<std::string, count> tokens = [] {
    std::array<std::string, count> t;
    for_each_field(Record<T>::fields, [&](auto index, const auto& field) {
      std::string token = decltype(index)::value > 0 ? "," : "";
      append_string(token, field.key);
      token += ':';
      t[decltype(index)::value] = std::move(token);
    });
    return t;
  }();
  return tokens;
}

template <class T>
void append_any(std::string& out, const T& v) {
  if constexpr (has_convert<T>::value) {
    out += dump_value(Convert<T>::write(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    append_double(out, static_cast<double>(v));
  } else if constexpr (std::is_arithmetic_v<T>) {
    append_integer(out, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_string(out, v);
  } else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Ordered>) {
    out += dump_value(v);
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out += "null";
    } else {
      append_any(out, *v);
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      append_any(out, item);
    }
    out += ']';
  } else if constexpr (is_variants<T>::value) {
    for (const auto& [value, name] : Variants<T>::names) {
      if (value == v) {
        append_string(out, name);
        return;
      }
    }
    out += "null";
  } else {
    static_assert(is_record<T>::value, "no JSON writing rule for this type");
    Codec<T>::append(out, v);
  }
}

// ---- flat records ----
// A record whose fields are all numbers, booleans and strings (or optionals of them) is written
// at a cursor into room made once for the whole record: each field's longest text is known from
// its type, a string's from its length, so no field asks for room again, and the keys are
// constant texts of known length. A page of 200 files is 14,000 fields.

template <class M>
constexpr bool flat_value() {
  if constexpr (has_convert<M>::value) {
    return false;
  } else if constexpr (is_optional<M>::value) {
    return !is_optional<typename M::value_type>::value && flat_value<typename M::value_type>();
  } else {
    return std::is_arithmetic_v<M> || std::is_same_v<M, std::string>;
  }
}

// The longest text of a value, strings' own bytes left out (see flat_string_room).
template <class M>
constexpr std::size_t flat_room() {
  if constexpr (is_optional<M>::value) {
    return std::max<std::size_t>(4, flat_room<typename M::value_type>());  // "null"
  } else if constexpr (std::is_same_v<M, bool>) {
    return 5;
  } else if constexpr (std::is_floating_point_v<M>) {
    return kDoubleRoom;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return 20;  // "-9223372036854775808", "18446744073709551615"
  } else {
    return 2;  // the quotes
  }
}

template <class M>
std::size_t flat_string_room(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    return 6 * v.size();
  } else if constexpr (is_optional<M>::value) {
    return v ? flat_string_room(*v) : 0;
  } else {
    return 0;
  }
}

template <class T, std::size_t I>
struct FlatKey {
  static constexpr std::string_view key = std::get<I>(Record<T>::fields).key;
  // `"key":`, with the comma before all but the first
  static constexpr std::size_t size = key.size() + (I > 0 ? 4 : 3);
  static constexpr std::array<char, size> text = [] {
    std::array<char, size> t{};
    std::size_t k = 0;
    if (I > 0) t[k++] = ',';
    t[k++] = '"';
    for (char c : key) t[k++] = c;
    t[k++] = '"';
    t[k] = ':';
    return t;
  }();
  static constexpr bool plain = [] {
    for (char c : key)
      if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }();
};

template <class T, std::size_t... I>
constexpr bool flat_fields(std::index_sequence<I...>) {
  using Tuple = std::remove_const_t<decltype(Record<T>::fields)>;
  return ((FlatKey<T, I>::plain && flat_value<typename field_member<std::tuple_element_t<I, Tuple>>::type>()) && ...);
}

template <class T>
constexpr bool flat_record() {
  using Tuple = std::remove_const_t<decltype(Record<T>::fields)>;
  return flat_fields<T>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T, std::size_t... I>
constexpr std::size_t flat_fixed_room(std::index_sequence<I...>) {
  using Tuple = std::remove_const_t<decltype(Record<T>::fields)>;
  return 2 + ((FlatKey<T, I>::size + flat_room<typename field_member<std::tuple_element_t<I, Tuple>>::type>()) + ...);
}

// Writes a value; null when a string is not UTF-8.
template <class M>
char* write_flat(char* w, const M& v) {
  if constexpr (is_optional<M>::value) {
    if (!v) {
      std::memcpy(w, "null", 4);
      return w + 4;
    }
    return write_flat(w, *v);
  } else if constexpr (std::is_same_v<M, bool>) {
    if (v) {
      std::memcpy(w, "true", 4);
      return w + 4;
    }
    std::memcpy(w, "false", 5);
    return w + 5;
  } else if constexpr (std::is_floating_point_v<M>) {
    return write_double(w, static_cast<double>(v));
  } else if constexpr (std::is_arithmetic_v<M>) {
    if constexpr (std::is_signed_v<M>) {
      return std::to_chars(w, w + 20, static_cast<std::int64_t>(v)).ptr;
    } else {
      return std::to_chars(w, w + 20, static_cast<std::uint64_t>(v)).ptr;
    }
  } else {
    return write_string(w, v);
  }
}

// Rooms above this go field by field instead (a record holding a long text).
inline constexpr std::size_t kMostFlatRoom = std::size_t{64} << 10;

// Appends a flat record; false, with `out` as it was, when a string is not UTF-8 or the room
// would be too large: the field-by-field writer then writes it (or throws its error).
template <class T>
bool append_flat_record(std::string& out, const T& v) {
  using Tuple = std::remove_const_t<decltype(Record<T>::fields)>;
  constexpr std::size_t fixed = flat_fixed_room<T>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  std::size_t room = fixed;
  for_each_field(Record<T>::fields, [&](auto, const auto& field) { room += flat_string_room(v.*(field.member)); });
  if (room > kMostFlatRoom) return false;
  const std::size_t start = out.size();
  bool written = true;
  out.resize_and_overwrite(start + room, [&](char* p, std::size_t) {
    char* w = p + start;
    *w++ = '{';
    for_each_field(Record<T>::fields, [&](auto index, const auto& field) {
      using Key = FlatKey<T, decltype(index)::value>;
      if (!w) return;
      std::memcpy(w, Key::text.data(), Key::size);
      w = write_flat(w + Key::size, v.*(field.member));
    });
    if (!w) {
      written = false;
      return start;
    }
    *w++ = '}';
    return static_cast<std::size_t>(w - p);
  });
  return written;
}

template <class T>
void append_record(std::string& out, const T& v) {
  if constexpr (flat_record<T>()) {
    if (append_flat_record(out, v)) return;
  }
  const auto& tokens = record_key_tokens<T>();
  out += '{';
  for_each_field(Record<T>::fields, [&](auto index, const auto& field) {
    out += tokens[decltype(index)::value];
    append_any(out, v.*(field.member));
  });
  out += '}';
}

}  // namespace detail

template <class T>
Status Codec<T>::read(const Node& n, T& out) {
  return detail::read_record(n, out);
}
template <class T>
bool Codec<T>::read_value(const Value& v, T& out) {
  if constexpr (detail::direct_readable<T>()) {
    return detail::read_record_direct(v, out);
  } else {
    return false;
  }
}
template <class T>
Ordered Codec<T>::write(const T& v) {
  return detail::write_record(v);
}
template <class T>
void Codec<T>::append(std::string& out, const T& v) {
  detail::append_record(out, v);
}

// Reads a value of T from a parsed node; the node's positions, when known, end each message.
template <class T>
Result<T> read_node(const Node& n) {
  T out{};
  VYX_TRY_STATUS(detail::read_any(n, out));
  return out;
}

// Reads T from an already-parsed JSON value (command arguments, stored JSON).
template <class T>
Result<T> read(const Value& v) {
  if constexpr (detail::direct_readable<T>()) {
    T out{};
    if (detail::read_direct(v, out)) return out;
  }
  return read_node<T>(from_value(v));
}

// Reads T from JSON text: a field given twice fails, and messages carry the line and column.
template <class T>
Result<T> read_text(std::string_view text) {
  VYX_TRY(Node n, parse(text));
  return read_node<T>(n);
}

template <class T>
Ordered write(const T& v) {
  return detail::write_any(v);
}

// JSON text of a value, keys of records in their declared order; throws what write() throws.
template <class T>
std::string dump(const T& v) {
  // Answers of one type tend to be of one size (a page of rows): starting from the size of the
  // last one spares the copies of a growing string. One huge answer (all ids of a library) does
  // not make every later one start huge.
  static std::atomic<std::size_t> last_size{0};
  constexpr std::size_t kMostReserved = std::size_t{8} << 20;
  std::string out;
  out.reserve(std::min(last_size.load(std::memory_order_relaxed), kMostReserved));
  detail::append_any(out, v);
  last_size.store(out.size() + out.size() / 8, std::memory_order_relaxed);
  return out;
}

}  // namespace vyx::json
