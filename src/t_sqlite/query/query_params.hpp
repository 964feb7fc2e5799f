// The records with which the interface describes a list of library files: `QueryParams` for the
// library, collection and scan queries, `SmartQueryParams` for smart albums. They are read from
// the command argument `params` through the JSON record reader (object or array form) and handed
// to the condition, sort and grouping builders unchanged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "t_config/smart_album.hpp"

namespace vyx::db {

// Query codes shared with the interface (see conditions.hpp, grouping.hpp for their SQL).
struct QueryParams {
  std::string search_file_name;       // LIKE search over seven text columns; "" = off
  std::int64_t search_file_type = 0;  // 2 videos, 4 RAW, 5 images with RAW; others: all kinds
  std::int64_t sort_type = 0;         // 0 taken .. 9 id ascending
  std::int64_t sort_order = 0;        // 1 descending, anything else ascending
  std::int64_t random_seed = 0;
  std::string search_all_subfolders;  // a folder and every folder below it; "" = off
  std::string search_folder;          // exactly this folder; "" = off
  std::int64_t start_date = 0;        // both > 0: range [start, end); both -1: on this day
  std::int64_t end_date = 0;
  std::int64_t calendar_sort = 0;  // /2 picks the date column; odd > 0: newest groups first
  std::int64_t folder_sort = 0;
  std::int64_t category_sort = 0;
  std::string make, model;
  std::string lens_make, lens_model;
  std::string location_admin1, location_name;
  bool is_favorite = false;
  std::int64_t rating = -1;        // -1 any, -2 rated, 0 unrated, 1..5
  std::int64_t culling_flag = -1;  // 0..2, others any
  std::int64_t tag_id = 0;
  std::int64_t person_id = 0;
  std::optional<double> gps_min_lat, gps_max_lat, gps_min_lon, gps_max_lon;
  std::int64_t group_by = 0;
};

struct SmartQueryParams {
  std::int32_t version = 1;
  std::string match = "all";  // "any" joins the rules with OR, anything else with AND
  std::vector<config::SmartRule> rules;
  bool favorites_only = false;
  std::int64_t file_type = 0;  // as QueryParams::search_file_type
  std::int64_t sort_type = 0;
  std::int64_t sort_order = 0;
  std::int64_t random_seed = 0;
  std::int64_t calendar_sort = 0;
  std::int64_t folder_sort = 0;
  std::int64_t category_sort = 0;
  std::int64_t group_by = 0;
  std::optional<double> gps_min_lat, gps_max_lat, gps_min_lon, gps_max_lon;
};

}  // namespace vyx::db

template <>
struct vyx::json::Record<vyx::db::QueryParams> {
  using P = vyx::db::QueryParams;
  static constexpr std::string_view name = "QueryParams";
  static constexpr auto fields = std::make_tuple(
      required("searchFileName", &P::search_file_name), required("searchFileType", &P::search_file_type),
      required("sortType", &P::sort_type), required("sortOrder", &P::sort_order),
      defaulted("randomSeed", &P::random_seed), required("searchAllSubfolders", &P::search_all_subfolders),
      required("searchFolder", &P::search_folder), required("startDate", &P::start_date),
      required("endDate", &P::end_date), required("calendarSort", &P::calendar_sort),
      defaulted("folderSort", &P::folder_sort), defaulted("categorySort", &P::category_sort),
      required("make", &P::make), required("model", &P::model), required("lensMake", &P::lens_make),
      required("lensModel", &P::lens_model), required("locationAdmin1", &P::location_admin1),
      required("locationName", &P::location_name), required("isFavorite", &P::is_favorite),
      required("rating", &P::rating), defaulted("cullingFlag", &P::culling_flag), required("tagId", &P::tag_id),
      defaulted("personId", &P::person_id), defaulted("gpsMinLat", &P::gps_min_lat),
      defaulted("gpsMaxLat", &P::gps_max_lat), defaulted("gpsMinLon", &P::gps_min_lon),
      defaulted("gpsMaxLon", &P::gps_max_lon), defaulted("groupBy", &P::group_by));
};
extern template struct vyx::json::Codec<vyx::db::QueryParams>;

template <>
struct vyx::json::Record<vyx::db::SmartQueryParams> {
  using P = vyx::db::SmartQueryParams;
  static constexpr std::string_view name = "SmartQueryParams";
  static constexpr auto fields =
      std::make_tuple(defaulted("version", &P::version), defaulted("match", &P::match), defaulted("rules", &P::rules),
                      defaulted("favoritesOnly", &P::favorites_only), defaulted("fileType", &P::file_type),
                      required("sortType", &P::sort_type), required("sortOrder", &P::sort_order),
                      defaulted("randomSeed", &P::random_seed), defaulted("calendarSort", &P::calendar_sort),
                      defaulted("folderSort", &P::folder_sort), defaulted("categorySort", &P::category_sort),
                      defaulted("groupBy", &P::group_by), defaulted("gpsMinLat", &P::gps_min_lat),
                      defaulted("gpsMaxLat", &P::gps_max_lat), defaulted("gpsMinLon", &P::gps_min_lon),
                      defaulted("gpsMaxLon", &P::gps_max_lon));
};
extern template struct vyx::json::Codec<vyx::db::SmartQueryParams>;
