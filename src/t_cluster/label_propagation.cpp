/*
 * Turns the face graph into groups in two calls: propagate_labels lets linked faces settle on
 * shared labels, and label_groups collects the faces that ended with equal ones. A label is a face
 * index used only as a name, so which number survives has no meaning.
 */
#include "t_cluster/label_propagation.hpp"

#include <numeric>
#include <unordered_map>

namespace vyx::cluster {

std::optional<std::vector<std::uint32_t>> propagate_labels(const std::vector<NeighbourList>& lists,
                                                           std::mt19937_64& random, const PropagationHooks& hooks) {
  const std::size_t n = lists.size();
  std::vector<std::uint32_t> labels(n);
  std::iota(labels.begin(), labels.end(), 0u);
  std::vector<std::uint32_t> order(labels);
  std::unordered_map<std::uint32_t, float> sums;
  for (std::uint32_t round = 1; round <= kFaceClusterMaxRounds; ++round) {
    if (hooks.cancelled && hooks.cancelled()) return std::nullopt;
    if (hooks.emit) hooks.emit("iterate", round, kFaceClusterMaxRounds);
    for (std::size_t i = n; i > 1; --i) {
      std::uniform_int_distribution<std::size_t> pick(0, i - 1);
      std::swap(order[i - 1], order[pick(random)]);
    }
    bool changed = false;
    for (std::uint32_t u : order) {
      if (lists[u].empty()) continue;
      sums.clear();
      // With neighbours labelled 4, 4 and 9 and weights 0.5, 0.4 and 0.8, label 4 wins with about
      // 0.9 although 9 has the heaviest single link.
      for (const Neighbour& nb : lists[u]) sums[labels[nb.index]] += nb.weight;
      std::uint32_t best = labels[u];
      float best_sum = -1.0f;
      // Equal sums: the last one the enumeration meets wins.
      for (const auto& [label, sum] : sums)
        if (sum >= best_sum) {
          best = label;
          best_sum = sum;
        }
      if (best != labels[u]) {
        labels[u] = best;
        changed = true;
      }
    }
    if (!changed) {
      if (hooks.emit) hooks.emit("converged", round, kFaceClusterMaxRounds);
      break;
    }
  }
  if (hooks.cancelled && hooks.cancelled()) return std::nullopt;
  return labels;
}

std::vector<std::vector<std::uint32_t>> label_groups(const std::vector<std::uint32_t>& labels) {
  std::unordered_map<std::uint32_t, std::size_t> group_of;
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::uint32_t i = 0; i < labels.size(); ++i) {
    // The group number is taken before the new group is added, so it is that group's index. Labels
    // 7, 2, 7 give the groups {0, 2} and {1}.
    auto [it, fresh] = group_of.try_emplace(labels[i], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

}  // namespace vyx::cluster
