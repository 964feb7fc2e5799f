// The plain hnswlib baseline of the similar-image benchmark: the same index the scan builds
// (M 16, ef_construction 200, inner product over unit-length copies, seed 100, insertion over
// as many threads as the scan uses) and a k = 64 query with ef 200 for every vector, over the
// same threads. Nothing else: no database, no exact re-check, no merge.
//
//   raw_hnsw VECTORS_FILE THREADS
// The file holds two little-endian u32 (count, dimension) and then count × dimension floats.
// Prints "build_s query_s kernel". It is its own program because hnswlib's header defines
// functions that are not inline: only one source file of a program may include it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <hnswlib/hnswlib.h>

namespace {

template <class Body>
void parallel_for(std::size_t n, unsigned threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(i);
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

const char* kernel() {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: raw_hnsw VECTORS_FILE THREADS\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  std::uint32_t head[2] = {0, 0};
  if (!f || std::fread(head, sizeof head, 1, f) != 1) {
    std::fprintf(stderr, "raw_hnsw: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::size_t n = head[0], dim = head[1];
  std::vector<float> unit(n * dim);
  if (std::fread(unit.data(), sizeof(float), unit.size(), f) != unit.size()) {
    std::fprintf(stderr, "raw_hnsw: %s is short\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));

  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    float s = 0;
    for (std::size_t k = 0; k < dim; ++k) s += unit[i * dim + k] * unit[i * dim + k];
    const float scale = s > 0 ? 1.0f / std::sqrt(s) : 1.0f;
    for (std::size_t k = 0; k < dim; ++k) unit[i * dim + k] *= scale;
  }
  hnswlib::InnerProductSpace space(dim);
  auto index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, n, 16, 200, 100);
  index->addPoint(unit.data(), 0);
  parallel_for(n - 1, threads, [&](std::size_t i) { index->addPoint(unit.data() + (i + 1) * dim, i + 1); });
  const auto t1 = std::chrono::steady_clock::now();
  index->setEf(200);
  std::atomic<std::size_t> answers{0};
  parallel_for(n, threads, [&](std::size_t i) {
    auto near = index->searchKnn(unit.data() + i * dim, std::min<std::size_t>(64, n));
    answers.fetch_add(near.size(), std::memory_order_relaxed);
  });
  const auto t2 = std::chrono::steady_clock::now();
  std::printf("%.3f %.3f %s %zu\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), kernel(), answers.load());
  return 0;
}
