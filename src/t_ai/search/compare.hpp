// The comparison core of image search: the cosine similarity of a query vector with stored
// embedding blobs, in single precision, with one fixed order of summation (eight lanes, then
// the lanes pairwise, then the tail) that every path shares, so that a search through the warm
// copy and one streaming the rows give the same scores bit for bit.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vyx::ai {

struct SearchHit {
  std::int64_t file_id = 0;
  float score = 0;
};

// Σ q·v over `d` values of a little-endian blob.
float blob_dot(const float* q, const std::uint8_t* blob, std::size_t d);
// Σ v·v over `d` values of a little-endian blob.
float blob_norm_sq(const std::uint8_t* blob, std::size_t d);

// The query as the comparison uses it: its values, t = min(1, max(0, threshold)), qq, d.
struct Query {
  std::span<const float> values;
  float threshold = 0;
  float qq = 0;
  explicit Query(std::span<const float> q, float threshold);
};

// The score of one row, or none when the row is skipped (qq 0, a length not a multiple of 4,
// another dimension, vv 0) or not above the threshold (a NaN never is). `vv` when known.
bool score_row(const Query& q, std::span<const std::uint8_t> blob, const float* known_vv, float& score);

// Stable by falling score: equal scores keep their row order.
void sort_hits(std::vector<SearchHit>& hits);

}  // namespace vyx::ai
