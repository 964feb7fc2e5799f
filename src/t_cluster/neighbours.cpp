#include "t_cluster/neighbours.hpp"

#include <algorithm>

namespace vyx::cluster {

void keep_top_scores(NeighbourList& list, std::uint32_t index, float weight) {
  if (list.size() >= kFaceMaxNeighbours) {
    if (!(weight > list.back().weight)) return;
    list.back() = Neighbour{index, weight};
  } else {
    list.push_back(Neighbour{index, weight});
  }
  // The new entry is last: moving it up past the lighter ones keeps the list sorted and leaves
  // it after every entry of equal weight, as a stable sort would.
  for (std::size_t i = list.size() - 1; i > 0 && list[i - 1].weight < list[i].weight; --i)
    std::swap(list[i - 1], list[i]);
}

}  // namespace vyx::cluster
