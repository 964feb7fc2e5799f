// One face's neighbour list: at most 80 (other face, weight) entries, heaviest first, equal
// weights in the order they arrived. A full list takes a new entry only when it is strictly
// heavier than its lightest one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyx::cluster {

inline constexpr std::size_t kFaceMaxNeighbours = 80;

struct Neighbour {
  std::uint32_t index = 0;  // the other face's place in the face list
  float weight = 0;
  bool operator==(const Neighbour&) const = default;
};
using NeighbourList = std::vector<Neighbour>;

void keep_top_scores(NeighbourList& list, std::uint32_t index, float weight);

}  // namespace vyx::cluster
