// SQL for a smart-album query: each `SmartRule` (field, operator, JSON value) becomes one
// condition with its bound values; the rules are joined by AND or OR and followed by the same
// visibility conditions as a plain query. A rule that cannot be read fails the whole query with
// a message naming what is wrong. Relative dates and calendar periods read the injected clock
// and the local time zone.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/query/conditions.hpp"
#include "t_sqlite/query/query_params.hpp"

namespace vyx::db {

// The conditions of a smart query (its join_sql is always empty), or the first rule's failure.
Result<QueryConditions> build_smart_query(const SmartQueryParams& params, const Clock& clock = system_clock());

// One rule's condition; appends its values to `params` in the order of its `?` markers.
Result<std::string> build_rule_condition(const config::SmartRule& rule, std::vector<sqlite::Value>& params,
                                         const Clock& clock = system_clock());
Result<std::string> name_rule_condition(std::string_view column, std::string_view op, const json::Value& value,
                                        std::vector<sqlite::Value>& params);
Result<std::string> numeric_rule_condition(std::string_view column, std::string_view op, const json::Value& value,
                                           std::vector<sqlite::Value>& params);
// now − amount × unit, in seconds since 1970-01-01 UTC; clamped to the epoch, so a huge amount
// gives "since ever" instead of an overflow.
Result<std::int64_t> relative_date_start(const json::Value& value, const Clock& clock = system_clock());

// Value readers: a value, or none when the JSON value does not have that form.
std::optional<bool> parse_rule_bool(const json::Value& value);
std::optional<std::int64_t> rule_value_i64(const json::Value& value);
std::optional<std::int64_t> rule_value_field_i64(const json::Value& value, std::string_view key);
std::optional<std::string> rule_value_string(const json::Value& value);

// LIKE escaping for literal text matched with ESCAPE '\': "\" "%" "_" get a backslash.
std::string escape_like(std::string_view text);

}  // namespace vyx::db
