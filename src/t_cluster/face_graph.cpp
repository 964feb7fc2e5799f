#include "t_cluster/face_graph.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vyx::cluster {

namespace {

constexpr std::size_t kTile = 8;        // columns summed side by side
constexpr std::size_t kRowGroup = 4;    // rows sharing one pass over a tile
constexpr std::size_t kRowBlock = 128;  // rows a worker takes at once (kept in its cache)

typedef float Lanes __attribute__((vector_size(kTile * sizeof(float))));

// The dot of two vectors, one product after another from zero.
float dot_of(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// The columns in tiles of 8 faces, each tile k-major: tile t holds [k][lane] for faces
// 8t .. 8t + 7 (a face past the end is zeros).
std::vector<float> tiled_columns(const FaceVectors& f) {
  const std::size_t tiles = (f.size() + kTile - 1) / kTile, dim = f.dimension;
  std::vector<float> out(tiles * dim * kTile, 0.0f);
  for (std::size_t i = 0; i < f.size(); ++i) {
    float* tile = out.data() + (i / kTile) * dim * kTile;
    const float* v = f.values.data() + i * dim;
    for (std::size_t k = 0; k < dim; ++k) tile[k * kTile + i % kTile] = v[k];
  }
  return out;
}

// The dots of rows r0 .. r0 + rows - 1 (rows <= 4) with the 8 faces of one tile, each summed in
// k order exactly as dot_of sums it.
__attribute__((target_clones("avx2", "default"))) void tile_dots(const float* const* rows, std::size_t count,
                                                                  const float* tile, std::size_t dim,
                                                                  float (*out)[kTile]) {
  Lanes acc[kRowGroup] = {};
  for (std::size_t k = 0; k < dim; ++k) {
    Lanes b;
    __builtin_memcpy(&b, tile + k * kTile, sizeof b);
    for (std::size_t r = 0; r < kRowGroup; ++r) {
      if (r >= count) break;
      const float a = rows[r][k];
      acc[r] = acc[r] + b * a;
    }
  }
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t l = 0; l < kTile; ++l) out[r][l] = acc[r][l];
}

bool heavier(const Neighbour& a, const Neighbour& b) {
  return a.weight > b.weight || (a.weight == b.weight && a.index < b.index);
}

// The 80 heaviest, ties to the smaller index, in that order: what keep_top_scores leaves when
// the offers come in index order.
void keep_heaviest(std::vector<Neighbour>& found, NeighbourList& list) {
  if (found.size() > kFaceMaxNeighbours) {
    std::nth_element(found.begin(), found.begin() + kFaceMaxNeighbours, found.end(), heavier);
    found.resize(kFaceMaxNeighbours);
  }
  std::sort(found.begin(), found.end(), heavier);
  list.assign(found.begin(), found.end());
}

// Progress over the rows in index order, from whichever worker finishes the block that moves
// the frontier.
class RowProgress {
 public:
  RowProgress(std::size_t n, std::size_t blocks, std::function<void(std::uint64_t)> emit)
      : n_(n), total_(std::uint64_t(n) * (n ? n - 1 : 0) / 2), done_(blocks, false), emit_(std::move(emit)) {}

  void finished(std::size_t block) {
    std::lock_guard lock(mutex_);
    done_[block] = true;
    while (frontier_ < done_.size() && done_[frontier_]) {
      const std::size_t end = std::min(n_, (frontier_ + 1) * kRowBlock);
      for (std::size_t r = frontier_ * kRowBlock; r < end; ++r) row_done(r);
      ++frontier_;
    }
  }

 private:
  void row_done(std::size_t r) {
    compared_ += n_ - 1 - r;
    const std::uint64_t percent = total_ == 0 ? 100 : compared_ * 100 / total_;
    if (percent >= last_ + 5 || compared_ == total_) {
      last_ = percent;
      if (emit_) emit_(percent);
    }
  }

  std::mutex mutex_;
  std::size_t n_;
  std::uint64_t total_, compared_ = 0, last_ = 0;
  std::vector<bool> done_;
  std::size_t frontier_ = 0;
  std::function<void(std::uint64_t)> emit_;
};

}  // namespace

std::optional<float> link_weight(float dot, float epsilon) {
  dot = std::clamp(dot, -1.0f, 1.0f);
  const float d = 1.0f - dot;
  if (!(epsilon > d)) return std::nullopt;
  return (1.0f - d) * (1.0f - d);
}

std::vector<NeighbourList> build_face_graph_sequential(const FaceVectors& f, float epsilon) {
  const std::size_t n = f.size(), dim = f.dimension;
  std::vector<NeighbourList> lists(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!f.present[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!f.present[j] || f.file_ids[i] == f.file_ids[j]) continue;
      const auto w = link_weight(dot_of(&f.values[i * dim], &f.values[j * dim], dim), epsilon);
      if (!w) continue;
      keep_top_scores(lists[i], std::uint32_t(j), *w);
      keep_top_scores(lists[j], std::uint32_t(i), *w);
    }
  }
  return lists;
}

std::optional<std::vector<NeighbourList>> build_face_graph(const FaceVectors& f, const GraphOptions& options) {
  const std::size_t n = f.size(), dim = f.dimension;
  std::vector<NeighbourList> lists(n);
  const std::size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  const std::vector<float> columns = tiled_columns(f);
  const std::size_t tiles = (n + kTile - 1) / kTile;
  RowProgress progress(n, blocks, options.progress);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};

  auto work = [&] {
    std::vector<Neighbour> found;
    std::vector<std::vector<Neighbour>> block_found(kRowBlock);
    float dots[kRowGroup][kTile];
    for (;;) {
      if (stopped.load()) return;
      if (options.cancelled && options.cancelled()) {
        stopped = true;
        return;
      }
      const std::size_t b = next.fetch_add(1);
      if (b >= blocks) return;
      const std::size_t r0 = b * kRowBlock, r1 = std::min(n, r0 + kRowBlock);
      for (auto& v : block_found) v.clear();
      // Rows of the block with a vector, in groups of four, against every tile of columns.
      std::vector<std::size_t> rows;
      for (std::size_t r = r0; r < r1; ++r)
        if (f.present[r]) rows.push_back(r);
      for (std::size_t t = 0; t < tiles; ++t) {
        const float* tile = columns.data() + t * dim * kTile;
        for (std::size_t g = 0; g < rows.size(); g += kRowGroup) {
          const std::size_t count = std::min(kRowGroup, rows.size() - g);
          const float* row_ptrs[kRowGroup] = {};
          for (std::size_t r = 0; r < count; ++r) row_ptrs[r] = f.values.data() + rows[g + r] * dim;
          tile_dots(row_ptrs, count, tile, dim, dots);
          for (std::size_t r = 0; r < count; ++r) {
            const std::size_t i = rows[g + r];
            for (std::size_t l = 0; l < kTile; ++l) {
              const std::size_t j = t * kTile + l;
              if (j >= n || j == i || !f.present[j] || f.file_ids[i] == f.file_ids[j]) continue;
              if (const auto w = link_weight(dots[r][l], options.epsilon))
                block_found[i - r0].push_back(Neighbour{std::uint32_t(j), *w});
            }
          }
        }
      }
      for (std::size_t r = r0; r < r1; ++r) keep_heaviest(block_found[r - r0], lists[r]);
      progress.finished(b);
    }
  };

  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<std::size_t>(threads, std::max<std::size_t>(blocks, 1)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (stopped) return std::nullopt;
  return lists;
}

}  // namespace vyx::cluster
