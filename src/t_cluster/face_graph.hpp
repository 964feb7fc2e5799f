// The similarity graph over all faces: faces u and v of different files are linked when
// epsilon > d = 1 - dot (the dot limited to -1 .. 1), with the weight (1 - d)², and each face keeps its
// 80 heaviest links.
//
// The lists are exactly those of the plain loop "for i, for j > i: offer (i, j) to both", in
// which offers reach face u in the order of the other face's index: the 80 heaviest links, ties
// to the smaller index, in that order. Each row is computed whole on one worker (every other
// face, in index order), so the rows are independent and need n x 80 entries, never n x n.
// The dots are summed one product after another in single precision (no fused multiply-add),
// the same sum for (u, v) and (v, u); eight or more columns are summed side by side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "t_cluster/neighbours.hpp"

namespace vyx::cluster {

// The faces' vectors side by side: face i's values at [i * dimension, (i + 1) * dimension),
// shorter vectors padded with zeros (which changes no sum); a face without a vector has
// `present` false.
struct FaceVectors {
  std::size_t dimension = 0;
  std::vector<float> values;
  std::vector<std::int64_t> file_ids;
  std::vector<bool> present;
  std::size_t size() const { return file_ids.size(); }
};

struct GraphOptions {
  float epsilon = 0.42f;
  unsigned threads = 0;  // 0: every core
  // Read between blocks of rows; true stops the graph (the result is then none).
  std::function<bool()> cancelled;
  // The percent of pairs compared, after a row and every row before it are done: when it is at
  // least the last sent + 5 (the first at 5 or more), and after every row once all are compared.
  std::function<void(std::uint64_t percent)> progress;
};

std::optional<std::vector<NeighbourList>> build_face_graph(const FaceVectors& faces, const GraphOptions& options);

// The plain loop itself, one thread (the tests' reference).
std::vector<NeighbourList> build_face_graph_sequential(const FaceVectors& faces, float epsilon);

// The weight of a dot, or none when the pair is not linked.
std::optional<float> link_weight(float dot, float epsilon);

}  // namespace vyx::cluster
