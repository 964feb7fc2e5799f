// The neighbour lists and the graph: the top-80 rule with its ties, the link rule at the
// epsilon's edge, and the parallel graph against the plain loop on many exact ties.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "t_cluster/face_graph.hpp"
#include "t_cluster/label_propagation.hpp"
#include "t_cluster/neighbours.hpp"

namespace vyx::cluster {
namespace {

TEST(NeighbourLists, KeepTheEightyHeaviestWithTiesInArrivalOrder) {
  NeighbourList list;
  for (std::uint32_t i = 0; i < 80; ++i) keep_top_scores(list, i, i < 40 ? 0.5f : 0.25f);
  ASSERT_EQ(list.size(), 80u);
  keep_top_scores(list, 100, 0.25f);  // equal to the lightest kept: dropped
  EXPECT_EQ(list.back(), (Neighbour{79, 0.25f}));
  keep_top_scores(list, 101, 0.5f);  // heavier: replaces the last, after the equal ones
  ASSERT_EQ(list.size(), 80u);
  EXPECT_EQ(list[40], (Neighbour{101, 0.5f}));
  EXPECT_EQ(list[39], (Neighbour{39, 0.5f}));
  EXPECT_EQ(list.back(), (Neighbour{78, 0.25f}));
  keep_top_scores(list, 102, 0.9f);
  EXPECT_EQ(list.front(), (Neighbour{102, 0.9f}));
}

TEST(FaceLinks, AreMadeOnlyWhenEpsilonExceedsTheDistance) {
  EXPECT_EQ(link_weight(0.7f, 0.35f), std::optional<float>((1.0f - (1.0f - 0.7f)) * (1.0f - (1.0f - 0.7f))));
  EXPECT_NEAR(*link_weight(0.7f, 0.35f), 0.49f, 1e-6);
  EXPECT_FALSE(link_weight(0.7f, 0.3f));
  EXPECT_EQ(link_weight(1.5f, 0.1f), std::optional<float>(1.0f));  // limited to 1
  EXPECT_FALSE(link_weight(-3.0f, 1.9f));
}

// `n` faces, each an exact copy of one of a few prototypes (so their dots come from a small set
// of values and tie exactly), a few faces per file, some without a vector.
FaceVectors tied_faces(std::size_t n, std::size_t dim) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> prototypes;
  for (int p = 0; p < 12; ++p) {
    std::vector<float> v(dim);
    for (auto& x : v) x = normal(random);
    if (p % 3) {  // close to the one before it
      for (std::size_t k = 0; k < dim; ++k) v[k] = prototypes.back()[k] + 0.35f * v[k];
    }
    float s = 0;
    for (float x : v) s += x * x;
    for (auto& x : v) x /= std::sqrt(s);
    prototypes.push_back(v);
  }
  FaceVectors f;
  f.dimension = dim;
  f.values.assign(n * dim, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    f.file_ids.push_back(std::int64_t(i / 3));
    f.present.push_back(i % 97 != 5);
    const auto& p = prototypes[random() % prototypes.size()];
    std::copy(p.begin(), p.end(), f.values.begin() + i * dim);
  }
  return f;
}

// The percents of the plain loop's rule.
std::vector<std::uint64_t> reference_events(std::size_t n) {
  std::vector<std::uint64_t> out;
  const std::uint64_t total = std::uint64_t(n) * (n ? n - 1 : 0) / 2;
  std::uint64_t compared = 0, last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    compared += n - 1 - i;
    const std::uint64_t percent = total ? compared * 100 / total : 100;
    if (percent >= last + 5 || compared == total) {
      out.push_back(percent);
      last = percent;
    }
  }
  return out;
}

TEST(FaceGraph, TheParallelListsAreThoseOfThePlainLoop) {
  const FaceVectors faces = tied_faces(3000, 16);
  const auto reference = build_face_graph_sequential(faces, 0.55f);
  std::size_t full = 0;
  for (const auto& l : reference) full += l.size() == kFaceMaxNeighbours;
  ASSERT_GT(full, 1000u);  // the ties do decide which neighbours stay
  for (unsigned threads : {1u, 2u, 8u}) {
    std::vector<std::uint64_t> events;
    GraphOptions options{0.55f, threads, {}, [&](std::uint64_t p) { events.push_back(p); }};
    auto lists = build_face_graph(faces, options);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) ASSERT_EQ((*lists)[i], reference[i]) << "face " << i << ", " << threads << " threads";
    EXPECT_EQ(events, reference_events(3000)) << threads << " threads";
  }
}

TEST(FaceGraph, SmallGraphsAndACancel) {
  for (std::size_t n : {0u, 1u, 2u, 3u}) {
    FaceVectors f;
    f.dimension = 2;
    for (std::size_t i = 0; i < n; ++i) {
      f.values.insert(f.values.end(), {1.0f, 0.0f});
      f.file_ids.push_back(std::int64_t(i));
      f.present.push_back(true);
    }
    std::vector<std::uint64_t> events;
    auto lists = build_face_graph(f, GraphOptions{0.42f, 2, {}, [&](std::uint64_t p) { events.push_back(p); }});
    ASSERT_TRUE(lists);
    EXPECT_EQ(events, reference_events(n)) << n;
  }
  EXPECT_EQ(reference_events(1), std::vector<std::uint64_t>{100});
  EXPECT_EQ(reference_events(2), (std::vector<std::uint64_t>{100, 100}));
  const FaceVectors faces = tied_faces(600, 8);
  EXPECT_FALSE(build_face_graph(faces, GraphOptions{0.5f, 2, [] { return true; }, {}}));
}

TEST(LabelPropagation, LinkedFacesShareALabelAndLonelyOnesKeepTheirs) {
  // Two triangles and a face with no links.
  std::vector<NeighbourList> lists(7);
  auto link = [&](std::uint32_t a, std::uint32_t b) {
    keep_top_scores(lists[a], b, 0.8f);
    keep_top_scores(lists[b], a, 0.8f);
  };
  link(0, 1), link(1, 2), link(0, 2), link(3, 4), link(4, 5), link(3, 5);
  std::mt19937_64 random(42);
  std::vector<std::string> phases;
  auto labels = propagate_labels(lists, random, {{}, [&](std::string_view p, std::uint64_t, std::uint64_t total) {
                                                   phases.emplace_back(p);
                                                   EXPECT_EQ(total, 20u);
                                                 }});
  ASSERT_TRUE(labels);
  EXPECT_EQ((*labels)[0], (*labels)[1]);
  EXPECT_EQ((*labels)[1], (*labels)[2]);
  EXPECT_EQ((*labels)[3], (*labels)[5]);
  EXPECT_NE((*labels)[0], (*labels)[3]);
  EXPECT_EQ((*labels)[6], 6u);
  EXPECT_EQ(phases.back(), "converged");
  EXPECT_EQ(label_groups(*labels).size(), 3u);

  int rounds = 0;
  EXPECT_FALSE(propagate_labels(lists, random, {[&] { return ++rounds > 1; }, {}}));
}

}  // namespace
}  // namespace vyx::cluster
