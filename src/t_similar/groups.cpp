/*
 * Turns scored pairs into groups and rates the members of a group. Merging is greedy: each record
 * starts as its own set, and pairs are taken from the most similar down, joining two sets only if
 * all cross pairs reach the threshold.
 */
#include "t_similar/groups.hpp"

#include <algorithm>

namespace vyx::similar {

namespace {

float score_of(const PairScores& pairs, std::uint32_t a, std::uint32_t b) {
  auto it = pairs.find(pair_key(a, b));
  return it == pairs.end() ? 0.0f : it->second;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> merge_similar_sets(std::size_t n, const PairScores& pairs, float threshold) {
  std::vector<std::pair<std::uint64_t, float>> order(pairs.begin(), pairs.end());
  // Highest similarity first; equal ones by pair, so that one input always gives one result.
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  std::vector<std::vector<std::uint32_t>> sets(n);
  std::vector<std::uint32_t> owner(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    sets[i] = {i};
    owner[i] = i;
  }
  for (const auto& [key, sim] : order) {
    // The key holds the smaller index in its upper 32 bits and the larger in the lower 32.
    std::uint32_t a = owner[key >> 32], b = owner[key & 0xffffffffu];
    if (a == b) continue;
    if (sets[a].size() + sets[b].size() > kMaxGroupSize) continue;
    bool all = true;
    for (auto x : sets[a]) {
      for (auto y : sets[b])
        if (!(score_of(pairs, x, y) >= threshold)) {
          all = false;
          break;
        }
      if (!all) break;
    }
    if (!all) continue;
    // The smaller set moves, so fewer owners are rewritten.
    if (sets[a].size() < sets[b].size()) std::swap(a, b);
    for (auto moved : sets[b]) owner[moved] = a;
    sets[a].insert(sets[a].end(), sets[b].begin(), sets[b].end());
    // Emptied, not erased: `owner` holds positions in `sets`, which must not shift during the
    // loop.
    sets[b].clear();
  }
  std::erase_if(sets, [](const auto& s) { return s.size() < 2; });
  return sets;
}

std::vector<float> member_scores(const std::vector<std::uint32_t>& members, const PairScores& pairs) {
  std::vector<float> scores(members.size(), 0.0f);
  if (members.size() < 2) return scores;
  const float others = static_cast<float>(members.size() - 1);
  for (std::size_t i = 0; i < members.size(); ++i) {
    float sum = 0;
    for (std::size_t j = 0; j < members.size(); ++j)
      if (i != j) sum += score_of(pairs, members[i], members[j]);
    // Similarities of 0.9 and 0.8 to two others give 0.85.
    scores[i] = sum / others;
  }
  return scores;
}

}  // namespace vyx::similar
