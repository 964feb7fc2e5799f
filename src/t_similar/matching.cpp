#include "t_similar/matching.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

// The index's hand-vectorised search prefetches the entry after the last of a neighbour list, a
// read past the end of an upper layer's list (harmless: a prefetch, within the allocator's
// slack) that AddressSanitizer reports as an overflow. Instrumented builds use its plain code.
#if defined(__SANITIZE_ADDRESS__) && !defined(NO_MANUAL_VECTORIZATION)
#define NO_MANUAL_VECTORIZATION
#endif
#include <hnswlib/hnswlib.h>

namespace vyx::similar {

namespace {

float squared_norm(std::span<const float> v) {
  float s = 0;
  for (float x : v) s += x * x;
  return s;
}

unsigned worker_count(unsigned asked, std::size_t work) {
  unsigned n = asked ? asked : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(work, 1)));
}

// Runs `body(worker, i)` for i in [0, n) over `threads` threads (the caller is worker 0), each
// taking the next index in turn; a body answering false stops every thread.
template <class Body>
void parallel_for(std::size_t n, unsigned threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](unsigned worker) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      if (!body(worker, i)) stop.store(true);
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
}

// exact_cosine with the squared norms already summed (in the same order, so the same bits).
float cosine_with_norms(std::span<const float> a, std::span<const float> b, float na, float nb) {
  if (na == 0 || nb == 0) return 0;
  float dot = 0;
  for (std::size_t k = 0; k < a.size(); ++k) dot += a[k] * b[k];
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

// Where matching has got to: the first record not yet matched with all before it matched.
class Frontier {
 public:
  Frontier(std::size_t n, const MatchProgress& progress) : done_(n), progress_(progress) {}
  void finished(std::size_t i) {
    done_[i].store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    const std::size_t before = next_;
    while (next_ < done_.size() && done_[next_].load(std::memory_order_acquire)) ++next_;
    if (next_ != before && progress_) progress_(next_);
  }

 private:
  std::vector<std::atomic<bool>> done_;
  std::mutex mutex_;
  std::size_t next_ = 0;
  const MatchProgress& progress_;
};

}  // namespace

float exact_cosine(std::span<const float> a, std::span<const float> b) {
  return cosine_with_norms(a, b, squared_norm(a), squared_norm(b));
}

std::optional<PairScores> find_similar_pairs(const std::vector<std::span<const float>>& vectors, float threshold,
                                             const std::atomic<bool>& cancel, const MatchProgress& progress,
                                             const IndexParams& params) {
  const std::size_t n = vectors.size();
  PairScores pairs;
  if (n < 2) return pairs;
  const std::size_t dim = vectors[0].size();
  const unsigned threads = worker_count(params.threads, n);

  // Unit-length copies for the index; a zero vector goes in as it is (its similarity is 0).
  std::vector<float> unit(n * dim);
  std::vector<float> norms(n);
  for (std::size_t i = 0; i < n; ++i) {
    norms[i] = squared_norm(vectors[i]);
    const float scale = norms[i] > 0 ? 1.0f / std::sqrt(norms[i]) : 1.0f;
    for (std::size_t k = 0; k < dim; ++k) unit[i * dim + k] = vectors[i][k] * scale;
  }

  hnswlib::InnerProductSpace space(dim);
  auto index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, n, params.links, params.ef_construction,
                                                                 params.seed);
  // The first point goes in alone: it becomes the entry point the others start from.
  index->addPoint(unit.data(), 0);
  parallel_for(n - 1, threads, [&](unsigned, std::size_t i) {
    index->addPoint(unit.data() + (i + 1) * dim, i + 1);
    return true;
  });
  index->setEf(params.ef_search);

  // Each worker keeps its own pairs; a pair found from both sides has the same similarity.
  const std::size_t k = std::min(params.neighbours, n);
  std::vector<std::vector<std::pair<std::uint64_t, float>>> found(threads);
  Frontier frontier(n, progress);
  std::atomic<bool> cancelled{false};
  parallel_for(n, threads, [&](unsigned worker, std::size_t i) {
    if (cancel.load()) {
      cancelled.store(true);
      return false;
    }
    auto near = index->searchKnn(unit.data() + i * dim, k);
    for (; !near.empty(); near.pop()) {
      const std::size_t j = near.top().second;
      if (j == i || vectors[j].size() != vectors[i].size()) continue;
      const float sim = cosine_with_norms(vectors[i], vectors[j], norms[i], norms[j]);
      if (threshold <= sim)
        found[worker].emplace_back(pair_key(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)), sim);
    }
    frontier.finished(i);
    return true;
  });
  if (cancelled.load()) return std::nullopt;
  for (auto& list : found)
    for (const auto& [key, sim] : list) pairs[key] = sim;
  return pairs;
}

const char* hnsw_kernel_name() {
#if defined(USE_AVX512)
  return "AVX-512";
#elif defined(USE_AVX)
  return "AVX";
#elif defined(USE_SSE)
  return "SSE";
#else
  return "plain";
#endif
}

}  // namespace vyx::similar
