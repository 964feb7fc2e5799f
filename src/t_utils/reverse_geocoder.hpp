// Offline reverse geocoding: the nearest populated place of the embedded city table
// (GeoNames, CC BY 4.0) to a GPS position, with its first- and second-level administrative
// areas and its country code. The table is parsed once, on the first lookup with both
// coordinates, into an R-tree over unit vectors (chord distance orders places as the
// great-circle distance does, with no seam at the 180th meridian). Lookups never fail.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::utils {

struct GeoRecord {
  std::string name, admin1, admin2, cc;
  double lat = 0, lon = 0;
};

struct GeoPlace {
  std::string name, admin1, admin2, cc;
  bool operator==(const GeoPlace&) const = default;
};

class ReverseGeocoder {
 public:
  // Reads a table with the columns lat, lon, name, admin1, admin2, cc (any order, others
  // ignored); a missing or repeated column, a ragged row or an unparsable number is an error.
  static Result<ReverseGeocoder> from_csv(std::string_view text, std::size_t expected_rows = 0);
  ReverseGeocoder(ReverseGeocoder&&) noexcept;
  ReverseGeocoder& operator=(ReverseGeocoder&&) noexcept;
  ~ReverseGeocoder();

  // The nearest record, or none for NaN coordinates or an empty table.
  std::optional<GeoPlace> nearest(double lat, double lon) const;
  std::size_t size() const;

 private:
  struct Index;
  ReverseGeocoder();
  std::vector<GeoRecord> records_;
  std::unique_ptr<Index> index_;
};

// The process-wide lookup: none when a coordinate is absent (nothing is loaded then). The
// first call with both loads the embedded table ("Initializing ReverseGeocoder..." on standard
// output); a malformed table stops the process ("malformed cities.csv row").
std::optional<GeoPlace> reverse_geocode(std::optional<double> latitude, std::optional<double> longitude);

// The embedded "cities.csv" text and its row count.
std::string_view embedded_city_table();
std::size_t embedded_city_rows();

// Tests: the text the process-wide geocoder loads instead of the embedded one; only before
// its first lookup.
void set_city_table_for_tests(std::string text);

}  // namespace vyx::utils
