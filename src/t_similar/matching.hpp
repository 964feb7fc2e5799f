// The neighbours of every image: an HNSW index (hnswlib) over unit-length copies of the
// vectors, where 1 − inner product is the cosine distance, asked for each record's nearest
// neighbours; every candidate is then checked with the exact cosine of the raw vectors, so that
// the index only decides which pairs are looked at, never whether a pair is alike.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vyx::similar {

// The exact similarity of two vectors of one length: the dot product over the product of the
// square roots of the squared norms, each sum in order in single precision; 0 when a norm is 0.
// The same bits from either side, since every product and sum is taken in the same order.
float exact_cosine(std::span<const float> a, std::span<const float> b);

// An unordered pair of record indexes, the smaller first.
constexpr std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}
using PairScores = std::unordered_map<std::uint64_t, float>;

struct IndexParams {
  std::size_t links = 16;            // per node above layer 0 (twice as many at layer 0)
  std::size_t ef_construction = 200;
  std::size_t neighbours = 64;       // asked per record
  std::size_t ef_search = 200;
  std::size_t seed = 100;
  unsigned threads = 0;              // 0: the processor count
};

// Told when every record up to `done` (exclusive) is matched; called in order, from one thread
// at a time.
using MatchProgress = std::function<void(std::size_t done)>;

// The pairs of `vectors` (all of one length) whose exact similarity is at least `threshold`,
// found among each record's index neighbours. None when `cancel` was seen set: it is read
// before each record. `progress` goes with the matching (not the index build).
std::optional<PairScores> find_similar_pairs(const std::vector<std::span<const float>>& vectors, float threshold,
                                             const std::atomic<bool>& cancel, const MatchProgress& progress,
                                             const IndexParams& params = {});

// Which distance kernel hnswlib was compiled with here ("AVX-512", "AVX", "SSE" or "plain").
const char* hnsw_kernel_name();

}  // namespace vyx::similar
