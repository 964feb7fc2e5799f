#include <gtest/gtest.h>

#include <cmath>

#include "core/json.hpp"

namespace vyx {
namespace {

enum class Shape { circle, square, triangle };

struct Inner {
  std::int64_t type = 0;
};

// A record of only the kinds the reader takes in place (no free value, no enum).
struct Plain {
  std::string name;
  std::int32_t small = 7;
  std::uint8_t tiny = 1;
  std::optional<std::uint64_t> big;
  std::optional<double> ratio = 0.5;
  std::optional<std::string> note = "kept";
  std::vector<Inner> inners;
  bool flag = false;
};

struct Sample {
  std::string name;
  std::int32_t small = 7;
  std::optional<std::uint64_t> big;
  std::vector<Inner> inners;
  Shape shape = Shape::circle;
  json::Value extra;
  bool flag = false;
};

}  // namespace
}  // namespace vyx

namespace vyx::json {
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(required("type", &Inner::type));
};
template <>
struct Record<Plain> {
  static constexpr std::string_view name = "Plain";
  static constexpr auto fields = std::make_tuple(
      required("name", &Plain::name), defaulted("smallNumber", &Plain::small).alias("small_number"),
      defaulted("tiny", &Plain::tiny), optional("big", &Plain::big), defaulted("ratio", &Plain::ratio),
      required("note", &Plain::note), defaulted("inners", &Plain::inners), defaulted("flag", &Plain::flag));
};
template <>
struct Variants<Shape> {
  static constexpr std::array names{std::pair{Shape::circle, "circle"}, std::pair{Shape::square, "square"},
                                    std::pair{Shape::triangle, "triangle"}};
};
template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      required("name", &Sample::name), defaulted("smallNumber", &Sample::small).alias("small_number"),
      optional("big", &Sample::big), defaulted("inners", &Sample::inners), defaulted("shape", &Sample::shape),
      defaulted("extra", &Sample::extra), defaulted("flag", &Sample::flag));
};
}  // namespace vyx::json

namespace vyx {
namespace {

struct ReadCase {
  const char* text;
  const char* error;  // nullptr: reads
};

// Every reading error, byte for byte, from already-parsed values (no positions).
TEST(JsonReader, ParsedValueErrors) {
  const ReadCase cases[] = {
      {R"({"name":"a"})", nullptr},
      {R"({})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","smallNumber":"5"})", "invalid type: string \"5\", expected i32"},
      {R"({"name":"a","smallNumber":2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"name":"a","smallNumber":20.0})", "invalid type: floating point `20.0`, expected i32"},
      {R"({"name":"a","smallNumber":1e3})", "invalid type: floating point `1000.0`, expected i32"},
      {R"({"name":"a","smallNumber":5000000000})", "invalid value: integer `5000000000`, expected i32"},
      {R"({"name":"a","smallNumber":-5000000000})", "invalid value: integer `-5000000000`, expected i32"},
      {R"({"name":"a","smallNumber":null})", "invalid type: null, expected i32"},
      {R"({"name":"a","big":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","big":null})", nullptr},
      {R"({"name":"a","big":18446744073709551615})", nullptr},
      {R"({"name":"a","inners":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","inners":[{}]})", "missing field `type`"},
      {R"({"name":"a","inners":["x"]})", "invalid type: string \"x\", expected struct Inner"},
      {R"({"name":"a","inners":[[]]})", "invalid length 0, expected struct Inner with 1 element"},
      {R"({"name":"a","inners":[[1,2]]})", "invalid length 2, expected fewer elements in array"},
      {R"({"name":"a","shape":"hexagon"})", "unknown variant `hexagon`, expected one of `circle`, `square`, `triangle`"},
      {R"({"name":"a","shape":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","flag":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"name":"a","flag":[1]})", "invalid type: sequence, expected a boolean"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 7 elements"},
      {R"(["a", 1, null])", nullptr},
      {R"([])", "invalid length 0, expected struct Sample with 7 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"name":"a","unknown":{"deep":[1,2,3]}})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = json::read<Sample>(json::parse_value(c.text));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// A parsed value is read in place where its record allows; the answer, value or failure text, is
// the node reader's in every case, and the values it takes are taken in place.
TEST(JsonReader, InPlaceReadingAnswersAsTheNodeReader) {
  static_assert(json::detail::direct_readable<Plain>());
  static_assert(!json::detail::direct_readable<Sample>());  // a free value and an enum
  const char* texts[] = {
      R"({"name":"a"})",
      R"({"name":"a","note":null})",
      R"({"name":"a","note":"n","smallNumber":-3,"tiny":255,"big":18446744073709551615,"ratio":2,"flag":true})",
      R"({"name":"a","small_number":4})",
      R"({"name":"a","smallNumber":4,"small_number":5})",
      R"({"name":"a","smallNumber":2147483647,"ratio":-1})",
      R"({"name":"a","smallNumber":2147483648})",
      R"({"name":"a","smallNumber":-2147483648})",
      R"({"name":"a","smallNumber":-2147483649})",
      R"({"name":"a","smallNumber":9223372036854775808})",
      R"({"name":"a","smallNumber":1.0})",
      R"({"name":"a","tiny":256})",
      R"({"name":"a","tiny":-1})",
      R"({"name":"a","big":-1})",
      R"({"name":"a","big":null,"ratio":null})",
      R"({"name":"a","ratio":1.5e300})",
      R"({"name":"a","ratio":"1"})",
      R"({"name":"a","flag":0})",
      R"({"name":null})",
      R"({"name":5})",
      R"({})",
      R"({"name":"a","inners":[{"type":1},{"type":-2}]})",
      R"({"name":"a","inners":[{"type":1},{}]})",
      R"({"name":"a","inners":[[3]]})",
      R"({"name":"a","inners":{}})",
      R"({"name":"a","unknown":{"deep":[1,2,3]}})",
      R"(["a", 1])",
      R"(["a", 1, 2, 3, null, null])",
      R"(null)",
      R"("a")",
  };
  const auto answer = [](const Result<Plain>& r) { return r ? json::dump(*r) : "error: " + r.error(); };
  for (const char* text : texts) {
    const json::Value v = json::Value::parse(text);
    EXPECT_EQ(answer(json::read<Plain>(v)), answer(json::read_node<Plain>(json::from_value(v)))) << text;
    // What reads is read in place, but for records in their array form.
    const bool array_form = v.is_array() || std::string_view(text).find("[[") != std::string_view::npos;
    Plain in_place{};
    if (json::read_node<Plain>(json::from_value(v)) && !array_form) {
      EXPECT_TRUE(json::detail::read_direct(v, in_place)) << text;
    }
  }
}

TEST(JsonReader, DefaultsAliasesAndArrayForm) {
  auto r = json::read<Sample>(json::parse_value(R"({"name":"n","small_number":3,"shape":"square"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->small, 3);
  EXPECT_EQ(r->shape, Shape::square);
  EXPECT_FALSE(r->big.has_value());
  EXPECT_TRUE(r->extra.is_null());

  auto d = json::read<Sample>(json::parse_value(R"({"name":"n"})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->small, 7);

  auto a = json::read<Sample>(json::parse_value(R"(["n", 4, 9])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->small, 4);
  EXPECT_EQ(a->big, 9u);
}

// Text read from a file: duplicates are seen, and positions end every message.
TEST(JsonReader, TextErrorsCarryPositions) {
  const ReadCase cases[] = {
      {"{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 18"},
      {"{\"name\":\"a\",\"small_number\":1,\"smallNumber\":2}", "duplicate field `smallNumber` at line 1 column 42"},
      {"{\"name\":\"a\",\"x\":1,\"x\":2}", nullptr},  // undeclared keys may repeat
      {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"{\n}", "missing field `name` at line 2 column 1"},
      {"{\"name\":\"a\"} x", "trailing characters at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"name\":\"a\"", "EOF while parsing an object at line 1 column 11"},
      {"{\"name\" \"a\"}", "expected `:` at line 1 column 9"},
      {"{name:1}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"name\":\"a\\q\"}", "invalid escape at line 1 column 12"},
      {"{\"name\":01}", "invalid number at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<Sample>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonReader, ParserKeepsValuesExactly) {
  auto n = json::parse(R"({"s":"\u00e9\ud83d\ude00\n","i":-9223372036854775808,"u":18446744073709551615,"f":0.1,"big":1e400})");
  ASSERT_FALSE(n);  // 1e400 is out of range
  auto ok = json::parse(R"({"s":"\u00e9\ud83d\ude00\n","i":-9223372036854775808,"u":18446744073709551615,"f":0.1,"b":[true,false,null]})");
  ASSERT_TRUE(ok) << ok.error();
  auto v = json::to_value(*ok);
  EXPECT_EQ(v["s"], "\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(v["i"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(v["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(v["f"].get<double>(), 0.1);
  std::size_t consumed = 0;
  auto first = json::parse_prefix(R"({"a":1}garbage)", consumed);
  ASSERT_TRUE(first);
  EXPECT_EQ(consumed, 7u);
  // Deep nesting is refused, not a stack overflow.
  std::string deep(10000, '[');
  EXPECT_FALSE(json::parse(deep));
}

TEST(JsonWriter, DeclaredOrderNullsAndSortedFreeValues) {
  Sample s;
  s.name = "x";
  s.extra = json::to_value(*json::parse(R"({"b":1,"a":{"d":1,"c":2},"b":3})"));
  s.inners = {Inner{2}};
  EXPECT_EQ(json::dump(s),
            R"({"name":"x","smallNumber":7,"big":null,"inners":[{"type":2}],"shape":"circle","extra":{"a":{"c":2,"d":1},"b":3},"flag":false})");
  json::Ordered f = 0.1;
  EXPECT_EQ(f.dump(), "0.1");
  f = 1e300;
  EXPECT_EQ(f.dump(), "1e+300");
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

struct Leaf {
  std::string kind = "leaf-default";
  std::int64_t n = 0;
};
struct Tree {
  Leaf leaf{"tree-default", 5};
};

}  // namespace
}  // namespace vyx

namespace vyx::json {
template <>
struct Record<Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields = std::make_tuple(defaulted("kind", &Leaf::kind), defaulted("n", &Leaf::n));
};
template <>
struct Record<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::make_tuple(defaulted("leaf", &Tree::leaf));
};
}  // namespace vyx::json

namespace vyx {
namespace {

// A nested record that is given takes its own type's defaults; one that is missing keeps the
// enclosing record's default value.
TEST(JsonReader, NestedRecordDefaults) {
  auto given = json::read<Tree>(json::parse_value(R"({"leaf":{"n":1}})"));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->leaf.kind, "leaf-default");
  EXPECT_EQ(given->leaf.n, 1);
  auto missing = json::read<Tree>(json::parse_value(R"({})"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->leaf.kind, "tree-default");
  EXPECT_EQ(missing->leaf.n, 5);
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

struct Mixed {
  std::string text;
  float ratio = 0;
  double precise = 0;
  std::optional<std::int8_t> tiny;
  std::vector<std::optional<Shape>> shapes;
  std::optional<Sample> nested;
  json::Value free;
};

}  // namespace
}  // namespace vyx

namespace vyx::json {
template <>
struct Record<Mixed> {
  static constexpr std::string_view name = "Mixed";
  static constexpr auto fields = std::make_tuple(
      required("text", &Mixed::text), required("ratio", &Mixed::ratio), required("precise", &Mixed::precise),
      optional("tiny", &Mixed::tiny), required("shapes", &Mixed::shapes), optional("nested", &Mixed::nested),
      required("free", &Mixed::free));
};
}  // namespace vyx::json

namespace vyx {
namespace {

// The text writer and the tree writer give the same bytes: escapes, UTF-8, float forms, nulls,
// enums with and without a name, nested records and free values.
TEST(JsonWriter, TextWriterMatchesTreeWriter) {
  Sample inner;
  inner.name = "in\"ner";
  inner.big = 18446744073709551615ULL;
  inner.inners = {Inner{-3}, Inner{0}};
  inner.shape = static_cast<Shape>(9);  // no name: null
  const std::vector<Mixed> cases = {
      {},
      {"plain", 0.1f, 1e300, std::int8_t{-128}, {Shape::square, std::nullopt}, inner, json::parse_value("[1,2.5]")},
      {"tab\there \\ \x01 end", -2.5f, 0.0, 0, {}, std::nullopt, json::parse_value(R"({"z":{"b":null,"a":"é"}})")},
      {"中文 — ünïcode", std::numeric_limits<float>::infinity(), std::nan(""), 127, {Shape::triangle}, Sample{},
       nullptr},
  };
  for (const Mixed& m : cases) EXPECT_EQ(json::dump(m), json::write(m).dump()) << m.text;
  EXPECT_EQ(json::dump(std::vector<Mixed>{}), "[]");
  EXPECT_EQ(json::dump(cases), json::write(cases).dump());
}

// Numbers at the edges of the shortest forms: exponents, signed zero, the smallest and largest
// doubles, floats widened, and what JSON has no form for.
TEST(JsonWriter, TextWriterNumbersMatchTreeWriter) {
  const double cases[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, 2.5, 100.0, 1e15, 1e16, 1e17, 123456789012345680.0,
                          1e21, 1e22, 1e-4, 1e-5, 1.5e-7, 5e-324, 2.2250738585072014e-308,
                          std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::nan(""), 48.858222, 2.349, 0.0166667, static_cast<double>(0.1f), 9007199254740993.0};
  for (const double d : cases) {
    EXPECT_EQ(json::dump(d), json::write(d).dump()) << d;
    EXPECT_EQ(json::dump(std::optional<double>(d)), json::write(std::optional<double>(d)).dump()) << d;
  }
}

TEST(JsonWriter, TextWriterRefusesInvalidUtf8LikeTheTreeWriter) {
  Mixed bad;
  bad.text = "broken \xff\xfe";
  EXPECT_THROW((void)json::write(bad).dump(), nlohmann::json::type_error);
  EXPECT_THROW((void)json::dump(bad), nlohmann::json::type_error);
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

// Strings at the edges of escaping and of UTF-8: the text writer answers what the tree writer
// answers, or throws where it throws.
TEST(JsonWriter, TextWriterStringsMatchTreeWriter) {
  std::vector<std::string> cases = {"", "\x7f", "a\"b\\c/d", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xef\xbf\xbf",
                                    "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "😀 emoji", "\xed\x9f\xbf",
                                    // not UTF-8: overlong, surrogate, above U+10FFFF, cut short, stray
                                    "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8",
                                    "x\x80", "\xf5\x80\x80\x80", "ok \xc3"};
  for (int c = 0; c < 0x20; ++c) cases.push_back(std::string("<") + static_cast<char>(c) + ">");
  // Each byte that needs care at every place of long plain runs, which are read eight at a time.
  for (const char* odd : {"\x01", "\x1f", "\"", "\\", "\x7f", " ", "~", "\xc3\xa9", "\xff", "\xe4\xb8"})
    for (std::size_t at = 0; at <= 17; ++at)
      cases.push_back(std::string(at, 'a') + odd + std::string(17 - at, 'z'));
  // Long texts are written 4 KB at a time: escapes and multi-byte sequences on either side of a
  // piece's end are written whole, and a sequence cut short there is still refused.
  for (const char* odd : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\"", "\x01", "\xff", "\xe4\xb8"})
    for (std::size_t at : {4090u, 4093u, 4094u, 4095u, 4096u, 4097u, 8191u, 8192u})
      cases.push_back(std::string(at, 'a') + odd + std::string(5000, 'z'));
  for (const std::string& s : cases) {
    std::string tree, text;
    bool tree_threw = false, text_threw = false;
    try {
      tree = json::write(s).dump();
    } catch (const nlohmann::json::exception&) {
      tree_threw = true;
    }
    try {
      text = json::dump(s);
    } catch (const nlohmann::json::exception&) {
      text_threw = true;
    }
    EXPECT_EQ(text_threw, tree_threw) << testing::PrintToString(s);
    EXPECT_EQ(text, tree) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

// A record of numbers, booleans and strings only: the writer puts it down in one go.
struct Flat {
  bool flag = false;
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  std::string text;
  std::optional<bool> maybe_flag;
  std::optional<std::int64_t> maybe_int;
  std::optional<std::uint32_t> maybe_unsigned;
  std::optional<double> maybe_double;
  std::optional<std::string> maybe_text;
};

}  // namespace
}  // namespace vyx

namespace vyx::json {
template <>
struct Record<Flat> {
  static constexpr std::string_view name = "Flat";
  static constexpr auto fields = std::make_tuple(
      required("flag", &Flat::flag), required("i8", &Flat::i8), required("u8", &Flat::u8),
      required("i16", &Flat::i16), required("u16", &Flat::u16), required("i32", &Flat::i32),
      required("u32", &Flat::u32), required("i64", &Flat::i64), required("u64", &Flat::u64), required("f", &Flat::f),
      required("d", &Flat::d), required("text", &Flat::text), optional("maybeFlag", &Flat::maybe_flag),
      optional("maybe_int", &Flat::maybe_int), optional("maybe_unsigned", &Flat::maybe_unsigned),
      optional("maybe_double", &Flat::maybe_double), optional("maybe_text", &Flat::maybe_text));
};
}  // namespace vyx::json

namespace vyx {
namespace {

// Every field kind at its widest and at null, strings that need escapes or are not ASCII, and
// strings too long for the room made for one record: the text is the tree writer's, byte for
// byte, alone, in a list and after text already written.
TEST(JsonWriter, FlatRecordsMatchTreeWriter) {
  static_assert(json::detail::flat_record<Flat>() && json::detail::flat_record<Inner>());
  static_assert(!json::detail::flat_record<Sample>() && !json::detail::flat_record<Mixed>());
  using L8 = std::numeric_limits<std::int8_t>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  using L64 = std::numeric_limits<std::int64_t>;
  const std::string long_text = std::string(30000, 'x') + "\"\n\xc3\xa9" + std::string(30000, '\x01');
  const std::vector<Flat> cases = {
      {},
      {true, L8::min(), 255, L16::min(), 65535, L32::min(), 4294967295u, L64::min(), 18446744073709551615ULL,
       -0.0f, std::numeric_limits<double>::max(), "", false, L64::min(), 0u, -0.0, ""},
      {false, L8::max(), 0, L16::max(), 0, L32::max(), 0, L64::max(), 0, 1e-7f, 5e-324, "tab\there \\ \x01 \"q\" end",
       true, L64::max(), 4294967295u, 1e-5, "\x7f \x1f \b\f\n\r"},
      {true, -1, 1, -1, 1, -1, 1, -1, 1, std::numeric_limits<float>::infinity(), std::nan(""),
       "中文 — ünïcode 😀", std::nullopt, std::nullopt, std::nullopt, std::nan(""), std::nullopt},
      {false, 0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 48.858222, long_text, false, 0, 0u, 1e21, long_text},
  };
  for (const Flat& f : cases) {
    const std::string tree = json::write(f).dump();
    EXPECT_EQ(json::dump(f), tree) << testing::PrintToString(f.text.substr(0, 40));
    std::string after = "[1,";
    json::detail::append_any(after, f);
    EXPECT_EQ(after, "[1," + tree);
  }
  EXPECT_EQ(json::dump(cases), json::write(cases).dump());
}

// A string that is not UTF-8 throws the tree writer's error, in the record's first field, its
// last one, or a long text.
TEST(JsonWriter, FlatRecordsRefuseInvalidUtf8LikeTheTreeWriter) {
  Flat first, last, long_bad;
  first.text = "broken \xff";
  last.maybe_text = "ok \xc3";
  long_bad.text = std::string(20000, 'a') + "\xe4\xb8";
  for (const Flat* f : {&first, &last, &long_bad}) {
    EXPECT_THROW((void)json::write(*f).dump(), nlohmann::json::type_error);
    EXPECT_THROW((void)json::dump(*f), nlohmann::json::type_error);
  }
}

}  // namespace
}  // namespace vyx
