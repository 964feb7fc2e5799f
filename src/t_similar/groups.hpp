// The similar groups made from the pairs: the most alike pairs first, two sets join only when
// every record of one is alike with every record of the other (a pair not found counts 0), and
// never beyond 64 members, so that a user deleting from a group deletes only near copies of the
// image kept.
#pragma once
#include <cstdint>
#include <vector>

#include "t_similar/matching.hpp"

namespace vyx::similar {

inline constexpr std::size_t kMaxGroupSize = 64;

// The sets of at least two of the records 0 … n−1, in the order of their set index, each in
// the order its members joined.
std::vector<std::vector<std::uint32_t>> merge_similar_sets(std::size_t n, const PairScores& pairs, float threshold);

// Each member's mean similarity to the others (0 for a pair not found), in single precision.
std::vector<float> member_scores(const std::vector<std::uint32_t>& members, const PairScores& pairs);

}  // namespace vyx::similar
