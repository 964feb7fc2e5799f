/*
 * Parses a CSV of places into records and an R-tree of unit vectors, then answers nearest-place
 * queries from that tree. Each tree entry carries the index of its record, so the two containers
 * are filled in step and a query hit leads straight back to the names. The process-wide lookup
 * builds one instance on first use, from the override text when it is not empty and from the
 * embedded table otherwise.
 */
#include "t_utils/reverse_geocoder.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "t_utils/csv.hpp"

namespace vyx::utils {
namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::point<double, 3, bg::cs::cartesian>;
using GeoPoint = std::pair<Point, std::size_t>;  // unit vector, record index

constexpr double kDegToRad = 0.017453292519943295;

// Latitude 0 with longitude 180 or -180 gives (-1, 0, 0) up to rounding, so places on both sides
// of that meridian end up close together in the tree.
Point unit_vector(double lat, double lon) {
  double phi = lat * kDegToRad, lambda = lon * kDegToRad;
  return Point(std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi));
}

// std::from_chars takes no leading plus sign, so one is stepped over first. The whole text must be
// used up: "+12.5" gives 12.5, while "12.5N" and the empty text give none.
std::optional<double> parse_number(const std::string& s) {
  double v;
  const char* begin = s.data();
  if (!s.empty() && s[0] == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string& table_override() {
  static std::string text;
  return text;
}

}  // namespace

// Defined here so that the header needs no Boost. The destructor and the moves are defaulted below
// this point because unique_ptr needs the complete type to delete it.
struct ReverseGeocoder::Index {
  bgi::rtree<GeoPoint, bgi::quadratic<16>> tree;
};

ReverseGeocoder::ReverseGeocoder() : index_(std::make_unique<Index>()) {}
// The moved-from object is left with a null index_, which nearest() dereferences, so it must not
// be queried until it is assigned again.
ReverseGeocoder::ReverseGeocoder(ReverseGeocoder&&) noexcept = default;
ReverseGeocoder& ReverseGeocoder::operator=(ReverseGeocoder&&) noexcept = default;
ReverseGeocoder::~ReverseGeocoder() = default;

std::size_t ReverseGeocoder::size() const { return records_.size(); }

Result<ReverseGeocoder> ReverseGeocoder::from_csv(std::string_view text, std::size_t expected_rows) {
  CsvReader reader(text);
  std::vector<std::string> row;
  VYX_TRY(bool has_header, reader.next_row(row));
  if (!has_header) return fail("CSV error: no header row");
  const char* names[] = {"lat", "lon", "name", "admin1", "admin2", "cc"};
  std::size_t column[6];
  for (std::size_t k = 0; k < 6; ++k) {
    std::size_t found = 0, at = 0;
    // The scan runs through the whole header without stopping at the first match, since that is
    // how a repeated column is noticed.
    for (std::size_t i = 0; i < row.size(); ++i)
      if (row[i] == names[k]) ++found, at = i;
    if (found == 0) return failf("CSV error: missing field `{}`", names[k]);
    if (found > 1) return failf("CSV error: duplicate field `{}`", names[k]);
    column[k] = at;
  }
  ReverseGeocoder g;
  g.records_.reserve(expected_rows);
  std::vector<GeoPoint> points;
  points.reserve(expected_rows);
  for (;;) {
    VYX_TRY(bool more, reader.next_row(row));
    if (!more) break;
    auto lat = parse_number(row[column[0]]), lon = parse_number(row[column[1]]);
    if (!lat || !lon) return failf("CSV error: record {}: invalid coordinate", reader.line());
    // The index is taken before the record is appended, so the first row gets 0. Swapping these
    // two statements would make every hit point one record too far.
    points.emplace_back(unit_vector(*lat, *lon), g.records_.size());
    g.records_.push_back({std::move(row[column[2]]), std::move(row[column[3]]), std::move(row[column[4]]),
                          std::move(row[column[5]]), *lat, *lon});
  }
  // Building from the whole range lets Boost pack the tree in one go instead of inserting point by
  // point.
  if (!points.empty()) g.index_->tree = bgi::rtree<GeoPoint, bgi::quadratic<16>>(points.begin(), points.end());
  return g;
}

std::optional<GeoPlace> ReverseGeocoder::nearest(double lat, double lon) const {
  if (std::isnan(lat) || std::isnan(lon) || index_->tree.empty()) return std::nullopt;
  std::vector<GeoPoint> hit;
  index_->tree.query(bgi::nearest(unit_vector(lat, lon), 1), std::back_inserter(hit));
  if (hit.empty()) {
    std::fprintf(stderr, "Geocoder: no nearest neighbor found for (%s, %s)\n", fmt::format("{}", lat).c_str(),
                 fmt::format("{}", lon).c_str());
    return std::nullopt;
  }
  const GeoRecord& r = records_[hit.front().second];
  return GeoPlace{r.name, r.admin1, r.admin2, r.cc};
}

void set_city_table_for_tests(std::string text) { table_override() = std::move(text); }

std::optional<GeoPlace> reverse_geocode(std::optional<double> latitude, std::optional<double> longitude) {
  if (!latitude || !longitude) return std::nullopt;
  // The initialiser of a local static runs once, and threads that arrive meanwhile wait for it.
  // The override text is read only in here, so changing it later has no effect.
  static const ReverseGeocoder* geocoder = [] {
    std::fputs("Initializing ReverseGeocoder...\n", stdout);
    std::fflush(stdout);
    bool own = !table_override().empty();
    auto g = ReverseGeocoder::from_csv(own ? std::string_view(table_override()) : embedded_city_table(),
                                       own ? 0 : embedded_city_rows());
    if (!g) {
      // The shipped table is checked when it is generated, so this cannot happen in use.
      std::fprintf(stderr, "malformed cities.csv row: %s\n", g.error().c_str());
      std::abort();
    }
    return new ReverseGeocoder(std::move(*g));  // lives until the process ends
  }();
  return geocoder->nearest(*latitude, *longitude);
}

}  // namespace vyx::utils
