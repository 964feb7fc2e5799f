// Which member of a duplicate or similar-image group stays: preferred folders first, then the
// format and size preferences, and the date preference between members left equal.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vyx::dedup {

// With `ignore` no member matches, so all get the same mismatch value and the format decides
// nothing.
enum class DedupPreferFormat { ignore, raw, jpeg_heic };
// There is no `ignore` here: a date preference always applies, though only to members that tie on
// everything before it.
enum class DedupPreferredDate { created_earliest, created_latest, modified_earliest, modified_latest };
// The dimension choices compare width times height, not the single sides, so 4000x1000 and
// 2000x2000 are equal.
enum class DedupPreferredSize {
  ignore,
  largest_dimensions,
  smallest_dimensions,
  largest_file_size,
  smallest_file_size
};

// Without folders every member has folder rank 0, so for duplicate groups only pair membership and
// the date are left to decide.
struct KeepRules {
  std::vector<std::int64_t> folder_ids;  // most preferred first
  DedupPreferFormat prefer_format = DedupPreferFormat::ignore;
  DedupPreferredDate preferred_date = DedupPreferredDate::created_earliest;
  DedupPreferredSize preferred_size = DedupPreferredSize::largest_dimensions;  // when missing
};

}  // namespace vyx::dedup

namespace vyx::json {

// These names are the JSON spelling of the values. They are separate from the enumerator names, so
// an enumerator can be renamed without touching stored or exchanged rules, while changing a string
// here breaks them.
template <>
struct Variants<dedup::DedupPreferFormat> {
  using E = dedup::DedupPreferFormat;
  static constexpr std::array names{std::pair{E::ignore, "ignore"}, std::pair{E::raw, "raw"},
                                    std::pair{E::jpeg_heic, "jpegHeic"}};
};

template <>
struct Variants<dedup::DedupPreferredDate> {
  using E = dedup::DedupPreferredDate;
  static constexpr std::array names{
      std::pair{E::created_earliest, "createdEarliest"}, std::pair{E::created_latest, "createdLatest"},
      std::pair{E::modified_earliest, "modifiedEarliest"}, std::pair{E::modified_latest, "modifiedLatest"}};
};

template <>
struct Variants<dedup::DedupPreferredSize> {
  using E = dedup::DedupPreferredSize;
  static constexpr std::array names{std::pair{E::ignore, "ignore"},
                                    std::pair{E::largest_dimensions, "largestDimensions"},
                                    std::pair{E::smallest_dimensions, "smallestDimensions"},
                                    std::pair{E::largest_file_size, "largestFileSize"},
                                    std::pair{E::smallest_file_size, "smallestFileSize"}};
};

template <>
struct Record<dedup::KeepRules> {
  using T = dedup::KeepRules;
  static constexpr std::string_view name = "KeepRules";
  // Only the size preference may be absent, and it then takes the struct's initial value. The
  // other three must be present, whatever initial values the struct gives them.
  static constexpr auto fields =
      std::make_tuple(required("folderIds", &T::folder_ids), required("preferFormat", &T::prefer_format),
                      required("preferredDate", &T::preferred_date),
                      defaulted("preferredSize", &T::preferred_size));
};
// Including units do not instantiate the codec themselves: they link against the one in
// keep_rules.cpp.
extern template struct Codec<dedup::KeepRules>;

}  // namespace vyx::json
