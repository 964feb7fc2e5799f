// The face indexing job's three small states: its cancel flag, its running flag (one job at a
// time; storage moves refuse to start while it is set) and its progress, which the interface
// polls through `is_face_indexing`.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vyx::cmds {

struct FaceIndexCancellation {
  static constexpr std::string_view type_name = "FaceIndexCancellation";

  std::mutex mutex;
  bool cancelled = false;
};

struct FaceIndexingStatus {
  static constexpr std::string_view type_name = "FaceIndexingStatus";

  std::mutex mutex;
  bool running = false;
};

// The payload of `face_index_progress` and the second half of `is_face_indexing`'s answer.
struct FaceIndexProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t faces_found = 0;
  std::string phase = "indexing";  // or "clustering"
};

struct FaceIndexProgressState {
  static constexpr std::string_view type_name = "FaceIndexProgressState";

  std::mutex mutex;
  FaceIndexProgress progress;
};

}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::FaceIndexProgress> {
  using T = vyx::cmds::FaceIndexProgress;
  static constexpr std::string_view name = "FaceIndexProgress";
  static constexpr auto fields = std::make_tuple(
      required("current", &T::current), required("total", &T::total),
      required("faces_found", &T::faces_found), required("phase", &T::phase));
};
extern template struct vyx::json::Codec<vyx::cmds::FaceIndexProgress>;
