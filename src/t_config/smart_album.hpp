// Saved smart albums and smart rules: a smart album is a named saved search (rules, how they
// combine, and the sort and grouping of its view), kept in a library's interface state; a smart
// rule is one condition of a smart query. Turning rules into SQL belongs to the query layer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::config {

// One saved rule; `value` is stored as it was read (JSON null included).
struct SmartAlbumRuleState {
  std::string id;
  std::string field;
  std::string op;  // key "operator"
  json::Value value;
};

// One rule of a smart-query argument: the same keys as a saved rule.
struct SmartRule {
  std::string id;
  std::string field;
  std::string op;  // key "operator"
  json::Value value;
};

struct SmartAlbumQueryState {
  std::int32_t version = 1;
  std::string match = "all";
  std::vector<SmartAlbumRuleState> rules;
};

struct SmartAlbumSortState {
  std::int64_t type = 0;
  std::int64_t order = 1;
};

struct SmartAlbumGroupState {
  std::int64_t type = 0;
};

struct CustomSmartAlbumState {
  std::string id;
  std::string name;
  std::string description;
  std::string source = "rules";
  SmartAlbumQueryState query;
  SmartAlbumSortState sort;
  SmartAlbumGroupState group;
  std::optional<std::int64_t> cover_file_id;
  std::optional<std::int64_t> count;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// Reads the `rules` argument of the smart-query commands: a JSON array of rules, in order.
Result<std::vector<SmartRule>> read_smart_rules(const json::Value& rules);

}  // namespace vyx::config

namespace vyx::json {

template <>
struct Record<config::SmartAlbumRuleState> {
  using T = config::SmartAlbumRuleState;
  static constexpr std::string_view name = "SmartAlbumRuleState";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("field", &T::field),
                                                 required("operator", &T::op), required("value", &T::value));
};
extern template struct Codec<config::SmartAlbumRuleState>;

template <>
struct Record<config::SmartRule> {
  using T = config::SmartRule;
  static constexpr std::string_view name = "SmartRule";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("field", &T::field),
                                                 required("operator", &T::op), required("value", &T::value));
};
extern template struct Codec<config::SmartRule>;

template <>
struct Record<config::SmartAlbumQueryState> {
  using T = config::SmartAlbumQueryState;
  static constexpr std::string_view name = "SmartAlbumQueryState";
  static constexpr auto fields = std::make_tuple(defaulted("version", &T::version), defaulted("match", &T::match),
                                                 defaulted("rules", &T::rules));
};
extern template struct Codec<config::SmartAlbumQueryState>;

template <>
struct Record<config::SmartAlbumSortState> {
  using T = config::SmartAlbumSortState;
  static constexpr std::string_view name = "SmartAlbumSortState";
  static constexpr auto fields = std::make_tuple(required("type", &T::type), required("order", &T::order));
};
extern template struct Codec<config::SmartAlbumSortState>;

template <>
struct Record<config::SmartAlbumGroupState> {
  using T = config::SmartAlbumGroupState;
  static constexpr std::string_view name = "SmartAlbumGroupState";
  static constexpr auto fields = std::make_tuple(required("type", &T::type));
};
extern template struct Codec<config::SmartAlbumGroupState>;

template <>
struct Record<config::CustomSmartAlbumState> {
  using T = config::CustomSmartAlbumState;
  static constexpr std::string_view name = "CustomSmartAlbumState";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), defaulted("description", &T::description),
      defaulted("source", &T::source), defaulted("query", &T::query), defaulted("sort", &T::sort),
      defaulted("group", &T::group), optional("coverFileId", &T::cover_file_id), optional("count", &T::count),
      defaulted("createdAt", &T::created_at), defaulted("updatedAt", &T::updated_at));
};
extern template struct Codec<config::CustomSmartAlbumState>;

}  // namespace vyx::json
