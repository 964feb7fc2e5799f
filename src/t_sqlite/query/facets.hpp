// The facets of the sidebar: the capture days, cameras, lenses and places of the files the
// interface shows (visible albums, folders not excluded from search, no companion files), and
// the map cells of the geotagged files of one view. Each answers the complete list, never paged,
// or the command's message around the failure ("Error while getting camera info: {}").
// One pooled connection and one read-only statement per call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "t_sqlite/query/query_params.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::db {

// One camera or lens make (upper-cased ASCII) with its models and the files of each, pairwise.
// The two facets differ only in their record names.
template <class Kind>
struct MakeModels {
  std::string make;
  std::vector<std::string> models;
  std::vector<std::int64_t> counts;
};
struct CameraFacet {
  static constexpr std::string_view record_name = "ACamera";
};
struct LensFacet {
  static constexpr std::string_view record_name = "ALens";
};
using ACamera = MakeModels<CameraFacet>;
using ALens = MakeModels<LensFacet>;

// One region of one country ("" when no country is stored) with its place names.
struct ALocation {
  std::string cc;
  std::string admin1;
  std::vector<std::string> names;
  std::vector<std::int64_t> counts;
};

// One map cell of 0.01 degree: mean position, file count, and the best-placed file of the view.
struct AGpsMapPoint {
  std::int64_t rank = 0;  // 1-based position in the view's order of the cell's first file
  double lat = 0;
  double lon = 0;
  std::int64_t count = 0;
  std::int64_t file_id = 0;
};

// `sort`: 0/1 taken date, 2/3 created, 4/5 modified (odd: newest first); other values pick the
// column by sort / 2 the same way. Files dated before 1970-01-02 are left out.
Result<std::vector<ATakenDate>> get_taken_dates(std::int64_t sort);

// `sort`: 0 A to Z, 1 Z to A, 2 fewest files first, 3 most files first (ties A to Z, for the
// entries and for the names inside each); every other value as 0.
Result<std::vector<ACamera>> get_camera_info(std::int64_t sort);
Result<std::vector<ALens>> get_lens_info(std::int64_t sort);
// Entries sort by region; two regions of one name in two countries stay two entries.
Result<std::vector<ALocation>> get_location_info(std::int64_t sort);

// The cells in no particular order. Rows that cannot be read are skipped and a failure while
// stepping ends the list early (reported on standard error); only failing to take a connection
// or to start the statement fails the call.
Result<std::vector<AGpsMapPoint>> get_gps_map_points(const QueryParams& params, const Clock& clock = system_clock());

}  // namespace vyx::db

namespace vyx::json {

template <class Kind>
struct Record<db::MakeModels<Kind>> {
  using T = db::MakeModels<Kind>;
  static constexpr std::string_view name = Kind::record_name;
  static constexpr auto fields =
      std::make_tuple(required("make", &T::make), required("models", &T::models), required("counts", &T::counts));
};

template <>
struct Record<db::ALocation> {
  using T = db::ALocation;
  static constexpr std::string_view name = "ALocation";
  static constexpr auto fields = std::make_tuple(required("cc", &T::cc), required("admin1", &T::admin1),
                                                 required("names", &T::names), required("counts", &T::counts));
};
extern template struct Codec<db::ALocation>;

template <>
struct Record<db::AGpsMapPoint> {
  using T = db::AGpsMapPoint;
  static constexpr std::string_view name = "AGpsMapPoint";
  static constexpr auto fields =
      std::make_tuple(required("rank", &T::rank), required("lat", &T::lat), required("lon", &T::lon),
                      required("count", &T::count), required("file_id", &T::file_id));
};
extern template struct Codec<db::AGpsMapPoint>;

}  // namespace vyx::json
