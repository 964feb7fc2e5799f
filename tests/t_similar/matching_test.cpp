// The neighbour search and the groups against brute force, and the merge rules on small
// hand-made pair maps.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "t_similar/groups.hpp"
#include "t_similar/matching.hpp"

namespace vyx::similar {
namespace {

std::vector<std::span<const float>> spans(const std::vector<std::vector<float>>& v) {
  return {v.begin(), v.end()};
}

PairScores brute_force(const std::vector<std::vector<float>>& v, float threshold) {
  PairScores out;
  for (std::uint32_t i = 0; i < v.size(); ++i)
    for (std::uint32_t j = i + 1; j < v.size(); ++j)
      if (float s = exact_cosine(v[i], v[j]); threshold <= s) out[pair_key(i, j)] = s;
  return out;
}

std::set<std::vector<std::uint32_t>> as_set(std::vector<std::vector<std::uint32_t>> groups) {
  std::set<std::vector<std::uint32_t>> out;
  for (auto& g : groups) {
    std::sort(g.begin(), g.end());
    out.insert(g);
  }
  return out;
}

// 2,000 vectors: 300 planted clusters of 2 to 6 close copies of a random centre, the rest
// random. In 48 dimensions random directions are far apart, so every true neighbour is among
// the 64 nearest; the noise makes every similarity distinct.
TEST(SimilarMatching, PairsAndGroupsEqualBruteForceOnPlantedClusters) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> size(2, 6);
  const std::size_t dim = 48;
  auto random_vector = [&](float scale) {
    std::vector<float> v(dim);
    for (auto& x : v) x = normal(rng) * scale;
    return v;
  };
  std::vector<std::vector<float>> vectors;
  for (int c = 0; c < 300 && vectors.size() < 1500; ++c) {
    const auto centre = random_vector(1.0f);
    for (int k = size(rng); k > 0; --k) {
      auto v = random_vector(0.08f);
      for (std::size_t d = 0; d < dim; ++d) v[d] += centre[d];
      vectors.push_back(std::move(v));
    }
  }
  while (vectors.size() < 2000) vectors.push_back(random_vector(1.0f));
  std::shuffle(vectors.begin(), vectors.end(), rng);

  const float threshold = 0.9f;
  std::atomic<bool> cancel{false};
  auto found = find_similar_pairs(spans(vectors), threshold, cancel, {});
  ASSERT_TRUE(found);
  const auto exact = brute_force(vectors, threshold);
  ASSERT_GT(exact.size(), 500u);
  EXPECT_EQ(*found, exact);
  EXPECT_EQ(as_set(merge_similar_sets(vectors.size(), *found, threshold)),
            as_set(merge_similar_sets(vectors.size(), exact, threshold)));
}

TEST(SimilarMatching, ExactCosineIsSymmetricAndZeroForAZeroVector) {
  const std::vector<float> a{0.3f, -1.7f, 2.25f, 0.001f}, b{1.1f, 0.4f, -0.9f, 3.0f}, zero(4, 0.0f);
  EXPECT_EQ(exact_cosine(a, b), exact_cosine(b, a));
  EXPECT_EQ(exact_cosine(a, zero), 0.0f);
  EXPECT_EQ(exact_cosine(zero, zero), 0.0f);
  EXPECT_FLOAT_EQ(exact_cosine(a, a), 1.0f);
  // A zero vector in the index matches nothing, not even another zero vector.
  std::vector<std::vector<float>> v{zero, zero, a};
  std::atomic<bool> cancel{false};
  auto found = find_similar_pairs(spans(v), 0.5f, cancel, {});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST(SimilarMatching, ACancelStopsTheMatchingAndProgressComesInOrder) {
  std::vector<std::vector<float>> v;
  for (int i = 0; i < 350; ++i) v.push_back({1.0f, static_cast<float>(i % 7), static_cast<float>(i % 11)});
  std::atomic<bool> cancel{false};
  std::vector<std::size_t> told;
  auto found = find_similar_pairs(spans(v), 0.99f, cancel, [&](std::size_t done) { told.push_back(done); });
  ASSERT_TRUE(found);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(told.back(), v.size());

  IndexParams one_thread;
  one_thread.threads = 1;
  told.clear();
  found = find_similar_pairs(
      spans(v), 0.99f, cancel,
      [&](std::size_t done) {
        told.push_back(done);
        cancel.store(true);
      },
      one_thread);
  EXPECT_FALSE(found);
  EXPECT_EQ(told, std::vector<std::size_t>{1});
}

// A hand-made pair map over records 0 … n−1.
PairScores pairs_of(std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, float>> list) {
  PairScores out;
  for (auto [a, b, s] : list) out[pair_key(a, b)] = s;
  return out;
}

TEST(SimilarGroups, EveryTwoMembersAreAlikeAndGroupsStopAt64) {
  struct Case {
    const char* name;
    std::size_t n;
    PairScores pairs;
    std::set<std::vector<std::uint32_t>> groups;
  };
  PairScores all66;
  for (std::uint32_t i = 0; i < 66; ++i)
    for (std::uint32_t j = i + 1; j < 66; ++j) all66[pair_key(i, j)] = 0.95f + 0.0001f * static_cast<float>((i * 66 + j) % 97);
  const std::vector<Case> cases{
      // 0 and 1 are each alike with 2, not with each other: 2 joins the closer one.
      {"a chain", 3, pairs_of({{0, 2, 0.95f}, {1, 2, 0.97f}}), {{1, 2}}},
      {"two pairs and a bridge below the threshold", 4, pairs_of({{0, 1, 0.99f}, {2, 3, 0.98f}, {1, 2, 0.95f}}),
       {{0, 1}, {2, 3}}},
      {"a triangle", 3, pairs_of({{0, 1, 0.99f}, {1, 2, 0.98f}, {0, 2, 0.97f}}), {{0, 1, 2}}},
      {"nothing", 3, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_set(merge_similar_sets(c.n, c.pairs, 0.96f)), c.groups);
  }
  // 66 images all alike: no group passes 64 members, and none is lost to a skipped merge.
  const auto groups = merge_similar_sets(66, all66, 0.9f);
  std::size_t members = 0;
  for (const auto& g : groups) {
    EXPECT_LE(g.size(), kMaxGroupSize);
    members += g.size();
  }
  EXPECT_EQ(members, 66u);
  // Two groups that could still join would have joined.
  for (std::size_t a = 0; a < groups.size(); ++a)
    for (std::size_t b = a + 1; b < groups.size(); ++b) EXPECT_GT(groups[a].size() + groups[b].size(), kMaxGroupSize);
}

TEST(SimilarGroups, ScoresAreMeanSimilaritiesWithAMissingPairAsZero) {
  const auto pairs = pairs_of({{0, 1, 0.9f}, {0, 2, 0.6f}});
  const auto scores = member_scores({0, 1, 2}, pairs);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_FLOAT_EQ(scores[0], 0.75f);
  EXPECT_FLOAT_EQ(scores[1], 0.45f);
  EXPECT_FLOAT_EQ(scores[2], 0.3f);
}

}  // namespace
}  // namespace vyx::similar
