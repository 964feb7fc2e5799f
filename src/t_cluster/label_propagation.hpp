// Weighted label propagation over the neighbour lists: every face starts with its own index as
// its label; each round visits the faces in a freshly shuffled order (Fisher-Yates from the last
// place down) and gives each face with neighbours the label of the largest summed weight among
// them, seeing the changes made earlier in the round. It stops at the first round that changes
// nothing, or after 20 rounds.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "t_cluster/neighbours.hpp"

namespace vyx::cluster {

inline constexpr std::uint32_t kFaceClusterMaxRounds = 20;

struct PropagationHooks {
  std::function<bool()> cancelled;  // read at the start of each round and after the last
  // ("iterate", round, 20) at the start of each round, ("converged", round, 20) once.
  std::function<void(std::string_view phase, std::uint64_t current, std::uint64_t total)> emit;
};

// The labels, or none when cancelled.
std::optional<std::vector<std::uint32_t>> propagate_labels(const std::vector<NeighbourList>& lists,
                                                           std::mt19937_64& random, const PropagationHooks& hooks);

// The faces by label, each group in index order; groups in the order of their first face.
std::vector<std::vector<std::uint32_t>> label_groups(const std::vector<std::uint32_t>& labels);

}  // namespace vyx::cluster
