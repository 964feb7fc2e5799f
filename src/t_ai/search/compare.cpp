/*
 * Scores stored embedding blobs against a query vector and ranks the hits. A Query is built once
 * and carries the clamped threshold and its own sum of squares; score_row combines these with each
 * row's dot product and norm, and sort_hits orders what was kept. The two sum functions step
 * through the values in the same way, so a change to the order in one belongs in the other too.
 */
#include "t_ai/search/compare.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "t_ai/embeddings/blob.hpp"

namespace vyx::ai {

namespace {

// Eight single-precision lanes; on the baseline x86-64 target two SSE registers.
typedef float Lanes __attribute__((vector_size(32)));

Lanes load_blob(const std::uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    for (int i = 0; i < 8; ++i) v[i] = blob_value(p, static_cast<std::size_t>(i));
  return v;
}

// Copied with memcpy because the source need not be aligned to 32 bytes.
Lanes load_floats(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float fold(Lanes a) { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); }

}  // namespace

float blob_dot(const float* q, const std::uint8_t* blob, std::size_t d) {
  Lanes a = {}, b = {};
  std::size_t i = 0;
  // With d = 30, one pass takes 16 values, the single block below takes 8, and the tail adds the
  // last 6 one by one.
  for (; i + 16 <= d; i += 16) {
    a += load_floats(q + i) * load_blob(blob + i * 4);
    b += load_floats(q + i + 8) * load_blob(blob + (i + 8) * 4);
  }
  if (i + 8 <= d) {
    a += load_floats(q + i) * load_blob(blob + i * 4);
    i += 8;
  }
  float sum = fold(a + b);
  for (; i < d; ++i) sum += q[i] * blob_value(blob, i);
  return sum;
}

float blob_norm_sq(const std::uint8_t* blob, std::size_t d) {
  Lanes a = {}, b = {};
  std::size_t i = 0;
  for (; i + 16 <= d; i += 16) {
    const Lanes x = load_blob(blob + i * 4), y = load_blob(blob + (i + 8) * 4);
    a += x * x;
    b += y * y;
  }
  if (i + 8 <= d) {
    const Lanes x = load_blob(blob + i * 4);
    a += x * x;
    i += 8;
  }
  float sum = fold(a + b);
  for (; i < d; ++i) {
    const float v = blob_value(blob, i);
    sum += v * v;
  }
  return sum;
}

// Only a view of the values is kept, so the caller's vector must outlive the Query. A NaN
// threshold becomes 0.
Query::Query(std::span<const float> q, float t) : values(q), threshold(std::min(1.0f, std::max(0.0f, t))) {
  // The query's own sum of squares, in the order of the rows' sums.
  const std::vector<std::uint8_t> blob = embedding_to_blob(q);
  qq = blob_norm_sq(blob.data(), q.size());
}

// For 512 dimensions the blob must hold 2048 bytes. `score` is also written when the row falls
// below the threshold, so read it only after true.
bool score_row(const Query& q, std::span<const std::uint8_t> blob, const float* known_vv, float& score) {
  const std::size_t d = q.values.size();
  if (q.qq == 0 || blob.size() % 4 != 0 || blob.size() / 4 != d) return false;
  const float vv = known_vv ? *known_vv : blob_norm_sq(blob.data(), d);
  if (vv == 0) return false;
  const float dot = blob_dot(q.values.data(), blob.data(), d);
  score = dot / (std::sqrt(vv) * std::sqrt(q.qq));
  return score > q.threshold;
}

void sort_hits(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
}

}  // namespace vyx::ai
