// The records of import and organize: the progress event, the run's result and the finishing
// event (camelCase keys).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::imports {

// One snapshot of a run's counters. While importing, `processed` is the sum of imported, skipped
// and failed, and starts at the units that failed in preparation: with 8 units ready and 2 failed,
// the first event says 2 of 10. While preparing, `processed` and `total` both hold the files found
// so far.
struct ImportOrganizeProgress {
  std::string phase;  // "preparing" or "importing"
  // The run fills these by position, and since they share one type, a changed order would still
  // compile and mix up the counts.
  std::uint64_t processed = 0, total = 0, total_size = 0, imported = 0, skipped = 0, failed = 0;
  bool cancelled = false;
};

struct ImportOrganizeResult {
  // Holds the paths passed in from an earlier run too; a unit that fails adds nothing here, so a
  // resumed run tries it again.
  std::vector<std::string> completed_paths;  // every source path finished so far
  std::uint64_t total = 0, imported = 0, skipped = 0, failed = 0;
  bool cancelled = false;
};

// The job sets one of the two: the result when the run returned one, a cancelled run included, or
// else the error text.
struct ImportOrganizeFinished {
  std::optional<ImportOrganizeResult> result;
  std::optional<std::string> error;
};

}  // namespace vyx::imports

template <>
struct vyx::json::Record<vyx::imports::ImportOrganizeProgress> {
  using T = vyx::imports::ImportOrganizeProgress;
  static constexpr std::string_view name = "ImportOrganizeProgress";
  static constexpr auto fields = std::make_tuple(
      required("phase", &T::phase), required("processed", &T::processed), required("total", &T::total),
      required("totalSize", &T::total_size), required("imported", &T::imported), required("skipped", &T::skipped),
      required("failed", &T::failed), required("cancelled", &T::cancelled));
};
// Keeps each including unit from instantiating the codec itself; the one instantiation is in
// organize_records.cpp, and a record declared this way without one there fails to link.
extern template struct vyx::json::Codec<vyx::imports::ImportOrganizeProgress>;

template <>
struct vyx::json::Record<vyx::imports::ImportOrganizeResult> {
  using T = vyx::imports::ImportOrganizeResult;
  static constexpr std::string_view name = "ImportOrganizeResult";
  static constexpr auto fields = std::make_tuple(
      required("completedPaths", &T::completed_paths), required("total", &T::total),
      required("imported", &T::imported), required("skipped", &T::skipped), required("failed", &T::failed),
      required("cancelled", &T::cancelled));
};
extern template struct vyx::json::Codec<vyx::imports::ImportOrganizeResult>;

template <>
struct vyx::json::Record<vyx::imports::ImportOrganizeFinished> {
  using T = vyx::imports::ImportOrganizeFinished;
  static constexpr std::string_view name = "ImportOrganizeFinished";
  static constexpr auto fields = std::make_tuple(required("result", &T::result), required("error", &T::error));
};
extern template struct vyx::json::Codec<vyx::imports::ImportOrganizeFinished>;
