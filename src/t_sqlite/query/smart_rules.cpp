/*
 * Turns a list of smart-album rules into one WHERE clause and the values bound to it.
 * build_smart_query passes each rule to build_rule_condition, which picks a helper by field name;
 * the helper checks operator and value and returns SQL text. All of them append to one shared
 * parameter vector, so values must be pushed in the order in which their markers appear in the
 * finished text. A helper that fails has appended nothing. The texts use the table aliases a and
 * b, which the surrounding statement has to supply.
 */
#include "t_sqlite/query/smart_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "t_sqlite/fragments.hpp"
#include "t_sqlite/query/local_dates.hpp"

namespace vyx::db {
namespace {

using json::Value;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only A to Z; bytes of multi-byte UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Operators that negate a file type, media subtype or extension rule. The tag, person and facet
// rules use kHasNot instead, which knows "not_has" but not "not_in".
constexpr std::array<std::string_view, 3> kNegative{"is_not", "neq", "not_in"};
constexpr std::array<std::string_view, 3> kHas{"has", "is", "eq"};
constexpr std::array<std::string_view, 3> kHasNot{"not_has", "is_not", "neq"};

Result<std::string> file_type_rule(std::string_view op, const Value& v) {
  auto mask = rule_value_i64(v);
  if (!mask) return fail("File type value required");
  // A mask that gives no condition becomes "1 = 1", so the plain rule matches every file and the
  // negated one matches none.
  std::string cond = file_type_condition(*mask).value_or("1 = 1");
  if (one_of(op, kNegative)) return "NOT " + cond;
  return cond;
}

// Returns one of two fixed texts and binds nothing. The negative is written out instead of
// prefixed with NOT because a NULL subtype would make the negated comparison NULL and drop the
// file.
Result<std::string> media_subtype_rule(std::string_view op, const Value& v) {
  auto subtype = rule_value_string(v);
  if (!subtype) return fail("Media subtype value required");
  std::string_view positive, negative;
  // Either name selects both kinds, so a rule for one also finds files stored as the other.
  if (*subtype == "live_photo" || *subtype == "motion_photo") {
    positive = "a.media_subtype IN ('live_photo', 'motion_photo')";
    negative = "(a.media_subtype IS NULL OR a.media_subtype NOT IN ('live_photo', 'motion_photo'))";
  } else if (*subtype == "raw_jpeg_pair") {
    positive = "a.media_subtype = 'raw_jpeg_pair'";
    negative = "(a.media_subtype IS NULL OR a.media_subtype != 'raw_jpeg_pair')";
  } else {
    return failf("Unsupported media subtype: {}", *subtype);
  }
  if (one_of(op, kNegative)) return std::string(negative);
  if (op == "is" || op == "eq" || op == "in") return std::string(positive);
  return failf("Unsupported media subtype operator: {}", op);
}

// Accepts one string or an array of strings and joins them with OR. For ["jpg", " .PNG ", "."] the
// last item is dropped and the values bound are "%.jpg" and "%.png".
Result<std::string> extension_rule(std::string_view op, const Value& v, std::vector<sqlite::Value>& params) {
  std::vector<std::string> texts;
  auto take = [&](const Value& item) {
    if (auto s = rule_value_string(item)) texts.push_back(std::move(*s));
  };
  if (v.is_array()) {
    for (const Value& item : v) take(item);
  } else {
    take(v);
  }
  if (texts.empty()) return fail("Extension value required");
  std::vector<std::string> conds;
  for (const std::string& text : texts) {
    // Spaces go first, then the leading dots, because the pattern below adds its own dot.
    std::string_view ext = trim(text);
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (ext.empty()) continue;
    conds.emplace_back("LOWER(a.name) LIKE ?");
    params.emplace_back("%." + ascii_lower(ext));
  }
  // Reached when the texts held nothing but dots; an empty list would otherwise give "()", which
  // is not valid SQL.
  if (conds.empty()) return fail("Extension value required");
  std::string cond = "(" + join_parts(conds, " OR ") + ")";
  if (one_of(op, kNegative)) return "NOT " + cond;
  return cond;
}

// Chooses between two complete conditions from the caller and never fails. The caller words the
// negative so that it covers NULL columns. For example, "is_not" with false selects the positive
// text.
std::string boolean_rule(std::string_view op, const Value& v, std::string_view positive, std::string_view negative) {
  const std::optional<bool> b = parse_rule_bool(v);
  const bool wants_true = b.value_or(true);
  // "is"/"eq" take the value as it is; every other operator inverts it. Nothing reads as true.
  const bool select_positive = (op == "is" || op == "eq") ? wants_true : !wants_true;
  return std::string(select_positive ? positive : negative);
}

// Gives a half-open range in which the end is not included. On a Wednesday days_since_monday is 2,
// so "this_week" runs from Monday's local midnight up to Thursday's.
Result<std::pair<std::int64_t, std::int64_t>> period_bounds(std::string_view period, const Clock& clock) {
  const LocalDate today = local_today(clock);
  LocalDate start;
  if (period == "this_week") {
    start = add_days(today, -days_since_monday(today));
  } else if (period == "this_month") {
    start = LocalDate{today.year, today.month, 1};
  } else if (period == "this_year") {
    start = LocalDate{today.year, 1, 1};
  } else {
    return failf("Unsupported date period: {}", period);
  }
  const auto from = local_midnight(start);
  if (!from) return fail("Invalid local date period start");
  // The end is the next calendar day's midnight, not the start of today plus 86400 seconds, since
  // a local day can be shorter or longer when the clocks change.
  const auto to = local_midnight(add_days(today, 1));
  if (!to) return fail("Invalid local date period end");
  return std::pair{*from, *to};
}

// Compares a column of Unix seconds in one of four ways: calendar period, single moment, explicit
// range or age. A file whose column is NULL matches none of them.
Result<std::string> date_rule(std::string_view col, std::string_view op, const Value& v,
                              std::vector<sqlite::Value>& params, const Clock& clock) {
  if (op == "is" || op == "eq") {
    if (!v.is_string()) return fail("Date period value required");
    VYX_TRY(auto bounds, period_bounds(v.get_ref<const std::string&>(), clock));
    params.emplace_back(bounds.first);
    params.emplace_back(bounds.second);
    return fmt::format("{0} >= ? AND {0} < ?", col);
  }
  if (op == "before" || op == "lt" || op == "after" || op == "gt") {
    // The moment must sit in an object, as in {"value": 1000}; a bare number is refused.
    auto moment = rule_value_field_i64(v, "value");
    if (!moment) return fail("Date value required");
    params.emplace_back(*moment);
    return fmt::format("{} {} ?", col, (op == "before" || op == "lt") ? "<" : ">");
  }
  if (op == "between") {
    auto start = rule_value_field_i64(v, "start");
    if (!start) return fail("Date start value required");
    auto end = rule_value_field_i64(v, "end");
    if (!end) return fail("Date end value required");
    params.emplace_back(*start);
    params.emplace_back(*end);
    // The end is exclusive, unlike "between" in numeric_rule_condition: with start 100 and end
    // 200, a file at 200 is left out.
    return fmt::format("{0} >= ? AND {0} < ?", col);
  }
  if (op == "in_last" || op == "older_than") {
    VYX_TRY(std::int64_t moment, relative_date_start(v, clock));
    params.emplace_back(moment);
    // The two operators split the dated files at the same moment; a file exactly on it counts as
    // "in_last".
    return fmt::format("{} {} ?", col, op == "in_last" ? ">=" : "<");
  }
  return failf("Unsupported date operator: {}", op);
}

// Compares the stored width and height as they are. When either is NULL the comparison is NULL and
// the file fits no orientation.
Result<std::string> orientation_rule(std::string_view op, const Value& v) {
  if (op != "is" && op != "eq") return failf("Unsupported orientation operator: {}", op);
  auto o = rule_value_string(v);
  if (!o) return fail("Orientation value required");
  if (*o == "landscape") return std::string("(a.width > a.height)");
  if (*o == "portrait") return std::string("(a.height > a.width)");
  if (*o == "square") return std::string("(a.width = a.height)");
  return failf("Unsupported orientation value: {}", *o);
}

Result<std::string> tag_rule(std::string_view op, const Value& v, std::vector<sqlite::Value>& params) {
  // The two emptiness operators are answered before the value is read, so such a rule needs no tag
  // id and binds nothing.
  if (op == "empty") return std::string("NOT EXISTS (SELECT 1 FROM afile_tags at2 WHERE at2.file_id = a.id)");
  if (op == "not_empty") return std::string("EXISTS (SELECT 1 FROM afile_tags at2 WHERE at2.file_id = a.id)");
  auto id = rule_value_i64(v);
  if (!id) return fail("Tag id required");
  std::string cond;
  if (one_of(op, kHas))
    cond = std::string(kTagSubtreeSql);
  else if (one_of(op, kHasNot))
    cond = "NOT " + std::string(kTagSubtreeSql);
  else
    return failf("Unsupported tag operator: {}", op);
  // Pushed only after the operator is accepted, so a refused rule leaves no stray value behind.
  params.emplace_back(*id);
  return cond;
}

Result<std::string> person_rule(std::string_view op, const Value& v, std::vector<sqlite::Value>& params) {
  // Only faces with a person assigned count, so a file whose faces all lack a person_id is "empty"
  // here.
  if (op == "empty")
    return std::string("NOT EXISTS (SELECT 1 FROM faces f2 WHERE f2.file_id = a.id AND f2.person_id IS NOT NULL)");
  if (op == "not_empty")
    return std::string("EXISTS (SELECT 1 FROM faces f2 WHERE f2.file_id = a.id AND f2.person_id IS NOT NULL)");
  auto id = rule_value_i64(v);
  if (!id) return fail("Person id required");
  std::string cond;
  // The negated form asks that no face of the file belongs to this person; a photo of persons 3
  // and 5 therefore fails "is_not 5".
  if (one_of(op, kHas))
    cond = "EXISTS (SELECT 1 FROM faces f2 WHERE f2.file_id = a.id AND f2.person_id = ?)";
  else if (one_of(op, kHasNot))
    cond = "NOT EXISTS (SELECT 1 FROM faces f2 WHERE f2.file_id = a.id AND f2.person_id = ?)";
  else
    return failf("Unsupported person operator: {}", op);
  params.emplace_back(*id);
  return cond;
}

// Tests the album id on the joined b row directly, so a NULL album id satisfies neither form.
Result<std::string> album_rule(std::string_view op, const Value& v, std::vector<sqlite::Value>& params) {
  auto id = rule_value_i64(v);
  if (!id) return fail("Album id required");
  std::string cond;
  if (op == "is" || op == "eq")
    cond = "b.album_id = ?";
  else if (op == "is_not" || op == "neq")
    cond = "b.album_id != ?";
  else
    return failf("Unsupported album operator: {}", op);
  params.emplace_back(*id);
  return cond;
}

Result<std::string> collection_rule(std::string_view op, const Value& v, std::vector<sqlite::Value>& params) {
  auto id = rule_value_i64(v);
  if (!id) return fail("Collection id required");
  // EXISTS yields true or false but never NULL, so plain NOT gives the exact complement. It also
  // keeps a file to one row however many collections hold it.
  constexpr std::string_view in =
      "EXISTS (SELECT 1 FROM acollections_files cf WHERE cf.file_id = a.id AND cf.collection_id = ?)";
  std::string cond;
  if (op == "is" || op == "eq")
    cond = std::string(in);
  else if (op == "is_not" || op == "neq")
    cond = fmt::format("NOT ({})", in);
  else
    return failf("Unsupported collection operator: {}", op);
  params.emplace_back(*id);
  return cond;
}

// camera "make|model", lens "make|model", location "cc|admin1|name": one condition per
// non-empty part, each on its own column.
Result<std::string> facet_rule(std::string_view field, std::string_view op, const Value& v,
                               std::vector<sqlite::Value>& params) {
  // The order of each list is the order of the parts in the id text. Makes are compared without
  // regard to ASCII letter case, while models and places must match exactly.
  static constexpr std::array<std::string_view, 2> kCamera{"UPPER(a.e_make) = UPPER(?)", "a.e_model = ?"};
  static constexpr std::array<std::string_view, 2> kLens{"UPPER(a.e_lens_make) = UPPER(?)", "a.e_lens_model = ?"};
  static constexpr std::array<std::string_view, 3> kLocation{"a.geo_cc = ?", "a.geo_admin1 = ?", "a.geo_name = ?"};
  std::vector<std::string_view> columns;
  if (field == "camera")
    columns.assign(kCamera.begin(), kCamera.end());
  else if (field == "lens")
    columns.assign(kLens.begin(), kLens.end());
  else
    columns.assign(kLocation.begin(), kLocation.end());

  auto text = rule_value_string(v);
  if (!text) return failf("{} id required", field);
  std::vector<std::string> conds;
  std::string_view rest = *text;
  // Walks parts and columns together. For the location "fr||Paris", "fr" goes to geo_cc, the empty
  // middle part adds no test on geo_admin1, and "Paris" goes to geo_name. Parts beyond the last
  // column are ignored.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto bar = rest.find('|');
    // Without a further bar the length is npos, and substr then takes all that is left.
    const std::string_view part = rest.substr(0, bar);
    if (!part.empty()) {
      conds.emplace_back(columns[i]);
      params.emplace_back(std::string(part));
    }
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  // Text made of bars alone, such as "||", gets this far without producing a condition.
  if (conds.empty()) return failf("{} id required", field);
  std::string cond = "(" + join_parts(conds, " AND ") + ")";
  // A file without a make, lens or place is "not Canon": without COALESCE the NULL comparison
  // would leave it out of the negated rule as well as of the positive one.
  if (one_of(op, kHasNot)) return "NOT COALESCE(" + cond + ", 0)";
  return cond;
}

}  // namespace

// Reads a JSON integer or a decimal string with optional sign and surrounding spaces, such as "
// +42 ". Fractions, booleans and any other character in the string give none.
std::optional<std::int64_t> rule_value_i64(const Value& v) {
  // Must come before the is_number_integer test, which also holds for unsigned numbers; a value
  // above the signed maximum would then wrap to a negative one.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  std::string_view s = trim(v.get_ref<const std::string&>());
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate towards the negative side so that the most negative value fits too.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checks before multiplying that acc * 10 - digit stays in range. With acc at
    // -922337203685477580, digit 8 passes and lands exactly on kMin, while digit 9 moves the limit
    // to -922337203685477579 and is refused.
    if (acc < (kMin + digit) / 10) return std::nullopt;
    acc = acc * 10 - digit;
  }
  if (negative) return acc;
  // kMin has no positive counterpart, so negating it would overflow; 9223372036854775808 is
  // readable only with a minus sign.
  if (acc == kMin) return std::nullopt;
  return -acc;
}

// A value that is not an object, a missing key and an unreadable number all give none, so callers
// report them with one message.
std::optional<std::int64_t> rule_value_field_i64(const Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  return rule_value_i64(*it);
}

// Trims the text and treats a blank string as no value. Numbers are not converted to text.
std::optional<std::string> rule_value_string(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view s = trim(v.get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Accepts a JSON boolean or one of six words in any letter case. Everything else is none, which
// boolean_rule takes as true.
std::optional<bool> parse_rule_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (!v.is_string()) return std::nullopt;
  const std::string s = ascii_lower(trim(v.get_ref<const std::string&>()));
  if (s == "true" || s == "yes" || s == "1") return true;
  if (s == "false" || s == "no" || s == "0") return false;
  return std::nullopt;
}

// "50%_a" becomes "50\%\_a". The backslash needs escaping too, or it would act on the character
// after it.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Uses fixed lengths of 30 days for a month and 365 for a year, not the calendar. Two months are 2
// * 30 * 86400 = 5184000 seconds before now.
Result<std::int64_t> relative_date_start(const Value& v, const Clock& clock) {
  auto amount = rule_value_field_i64(v, "amount");
  if (!amount || *amount <= 0) return fail("Relative date amount required");
  std::string unit = "day";
  // A missing unit, or one that is not a string, leaves the default of days; an unknown string is
  // an error.
  if (auto it = v.find("unit"); it != v.end() && it->is_string()) unit = it->get<std::string>();
  std::int64_t days_per_unit = 0;
  if (unit == "day" || unit == "days")
    days_per_unit = 1;
  else if (unit == "month" || unit == "months")
    days_per_unit = 30;
  else if (unit == "year" || unit == "years")
    days_per_unit = 365;
  else
    return failf("Unsupported relative date unit: {}", unit);
  // The interface sends any 64-bit amount: compute wide and clamp instead of overflowing.
  const __int128 start =
      static_cast<__int128>(clock.now_unix_seconds().count()) - static_cast<__int128>(*amount) * days_per_unit * 86400;
  // The amount is positive, so start cannot exceed the current time and the narrowing cast fits.
  return start < 0 ? std::int64_t{0} : static_cast<std::int64_t>(start);
}

Result<std::string> name_rule_condition(std::string_view column, std::string_view op, const Value& v,
                                        std::vector<sqlite::Value>& params) {
  const bool contains = op == "contains" || op == "has";
  const bool not_contains = op == "not_contains" || op == "not_has";
  // Handled before rule_value_string, which would report blank text as a missing value. An empty
  // search contains-matches every file and excludes none from it, so its negation matches nothing.
  if (v.is_string() && trim(v.get_ref<const std::string&>()).empty()) {
    if (contains) return std::string("1 = 1");
    if (not_contains) return std::string("1 = 0");
    return failf("Unsupported name operator: {}", op);
  }
  auto text = rule_value_string(v);
  if (!text) return fail("Name value required");
  if (!contains && !not_contains) return failf("Unsupported name operator: {}", op);
  // Only the outer percent signs act as wildcards: searching for "50%" binds "%50\%%".
  params.emplace_back("%" + escape_like(*text) + "%");
  return fmt::format("{} {} ? ESCAPE '\\' COLLATE NOCASE", column, contains ? "LIKE" : "NOT LIKE");
}

// Builds the comparison for any integer column or expression. The column text can appear twice in
// the result, so it must not carry markers of its own.
Result<std::string> numeric_rule_condition(std::string_view col, std::string_view op, const Value& v,
                                           std::vector<sqlite::Value>& params) {
  // Zero and NULL both count as empty. A negative number is neither "empty" nor "not_empty".
  if (op == "empty") return fmt::format("({0} IS NULL OR {0} = 0)", col);
  if (op == "not_empty") return fmt::format("({0} IS NOT NULL AND {0} > 0)", col);
  if (op == "between") {
    // Each bound picks its key separately, so {"min": 1, "end": 5} works. A "min" that is present
    // but unreadable fails the rule even if "start" is there.
    const bool has_min = v.is_object() && v.contains("min");
    auto start = rule_value_field_i64(v, has_min ? "min" : "start");
    if (!start) return fail("Range start value required");
    const bool has_max = v.is_object() && v.contains("max");
    auto end = rule_value_field_i64(v, has_max ? "max" : "end");
    if (!end) return fail("Range end value required");
    params.emplace_back(*start);
    params.emplace_back(*end);
    // BETWEEN includes both ends.
    return fmt::format("{} BETWEEN ? AND ?", col);
  }
  std::string_view cmp;
  if (op == "eq" || op == "is")
    cmp = "=";
  else if (op == "neq" || op == "is_not")
    cmp = "!=";
  else if (op == "gt")
    cmp = ">";
  else if (op == "gte")
    cmp = ">=";
  else if (op == "lt")
    cmp = "<";
  else if (op == "lte")
    cmp = "<=";
  else
    return failf("Unsupported numeric operator: {}", op);
  auto n = rule_value_i64(v);
  if (!n) return fail("Numeric value required");
  params.emplace_back(*n);
  // "is not 5" holds for a file that has no value at all, which "!=" alone would leave out.
  if (cmp == "!=") return fmt::format("({0} IS NULL OR {0} != ?)", col);
  return fmt::format("{} {} ?", col, cmp);
}

// Field names are matched exactly. A new field needs a branch here, and its helper must push one
// value per marker, in order.
Result<std::string> build_rule_condition(const config::SmartRule& rule, std::vector<sqlite::Value>& params,
                                         const Clock& clock) {
  const std::string& f = rule.field;
  const std::string& op = rule.op;
  const Value& v = rule.value;
  if (f == "folder_name") return name_rule_condition("b.name", op, v, params);
  if (f == "name") return name_rule_condition("a.name", op, v, params);
  if (f == "file_type") return file_type_rule(op, v);
  if (f == "media_subtype") return media_subtype_rule(op, v);
  if (f == "extension") return extension_rule(op, v, params);
  if (f == "favorite") return boolean_rule(op, v, "a.is_favorite = 1", "(a.is_favorite = 0 OR a.is_favorite IS NULL)");
  if (f == "rating") return numeric_rule_condition("a.rating", op, v, params);
  // COALESCE lets files without a flag compare as 0, so "eq 0" finds them as well.
  if (f == "culling") return numeric_rule_condition("COALESCE(a.culling_flag, 0)", op, v, params);
  if (f == "date_taken") return date_rule("a.taken_date", op, v, params, clock);
  if (f == "date_created") return date_rule("a.created_at", op, v, params, clock);
  if (f == "date_modified") return date_rule("a.modified_at", op, v, params, clock);
  if (f == "size") return numeric_rule_condition(kSizeWithCompanionSql, op, v, params);
  if (f == "width") return numeric_rule_condition("a.width", op, v, params);
  if (f == "height") return numeric_rule_condition("a.height", op, v, params);
  if (f == "duration") return numeric_rule_condition("a.duration", op, v, params);
  if (f == "has_gps")
    return boolean_rule(op, v, "(a.gps_latitude IS NOT NULL AND a.gps_longitude IS NOT NULL)",
                        "(a.gps_latitude IS NULL OR a.gps_longitude IS NULL)");
  if (f == "orientation") return orientation_rule(op, v);
  if (f == "tag") return tag_rule(op, v, params);
  if (f == "person") return person_rule(op, v, params);
  if (f == "album") return album_rule(op, v, params);
  if (f == "collection") return collection_rule(op, v, params);
  if (f == "camera" || f == "lens" || f == "location") return facet_rule(f, op, v, params);
  return failf("Unsupported smart rule field: {}", f);
}

Result<QueryConditions> build_smart_query(const SmartQueryParams& p, const Clock& clock) {
  // Without rules the group below would be "()", which SQLite cannot parse.
  if (p.rules.empty()) return fail("Smart query requires at least one rule");
  QueryConditions out;
  std::vector<std::string> rule_conds;
  for (const config::SmartRule& rule : p.rules) {
    // Rules write straight into out.params, so their values stand in rule order ahead of those of
    // the map box.
    VYX_TRY(std::string cond, build_rule_condition(rule, out.params, clock));
    rule_conds.push_back(std::move(cond));
  }
  std::vector<std::string> conds;
  // The parentheses keep OR inside the group. AND binds tighter, so without them "r1 OR r2 AND
  // filter" would let files matching r1 past the filters. Any match value other than "any" means
  // AND.
  conds.push_back("(" + join_parts(rule_conds, p.match == "any" ? " OR " : " AND ") + ")");
  if (auto f = file_type_filter_sql(p.file_type)) conds.push_back(std::move(*f));
  if (p.favorites_only) conds.emplace_back("a.is_favorite = 1");
  conds.emplace_back(in_joined_album_scope_sql());
  conds.emplace_back(search_inclusion_sql());
  conds.emplace_back(hide_companion_videos_sql());
  // Adds its values after those of the rules, so its conditions must also come after the rule
  // group in the text.
  push_map_box(p.gps_min_lat, p.gps_max_lat, p.gps_min_lon, p.gps_max_lon, conds, out.params);
  out.where_sql = " WHERE " + join_parts(conds, " AND ");
  return out;
}

}  // namespace vyx::db
