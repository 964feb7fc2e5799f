// The argument of the people view's paged person list: sort code, window and name filter, and
// optionally the person the view has selected (so a refreshed summary can keep it in sight).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vyx::config {

struct PersonPageRefreshSummary {
  std::optional<std::int64_t> selected_person_id;
};

struct PersonPageRequest {
  std::int64_t sort = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::string search;
  std::optional<PersonPageRefreshSummary> refresh_summary;
};

}  // namespace vyx::config

namespace vyx::json {

template <>
struct Record<config::PersonPageRefreshSummary> {
  using T = config::PersonPageRefreshSummary;
  static constexpr std::string_view name = "PersonPageRefreshSummary";
  static constexpr auto fields = std::make_tuple(optional("selectedPersonId", &T::selected_person_id));
};
extern template struct Codec<config::PersonPageRefreshSummary>;

template <>
struct Record<config::PersonPageRequest> {
  using T = config::PersonPageRequest;
  static constexpr std::string_view name = "PersonPageRequest";
  static constexpr auto fields =
      std::make_tuple(required("sort", &T::sort), required("offset", &T::offset), required("limit", &T::limit),
                      required("search", &T::search), optional("refreshSummary", &T::refresh_summary));
};
extern template struct Codec<config::PersonPageRequest>;

}  // namespace vyx::json
