// The face graph on 20,000 and 50,000 synthetic 512-value unit vectors (identities of 2 to 15
// faces whose inner dots lie in 0.55 .. 0.8, the others near 0, three faces a file) at epsilon
// 0.42 and 0.55, on every core, beside numpy_graph.py on the same float32 matrix with as many
// BLAS threads. Prints both times, both peak memories and the rows whose lists differ. Then the
// whole cluster_faces at epsilon 0.42 on a library holding the same faces: read, graph, label
// propagation and every face's person written (no portraits: the files are not on disk).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "face_library.hpp"
#include "t_cluster/cluster_faces.hpp"
#include "t_cluster/face_graph.hpp"

namespace {

using namespace vyx;

// Draws the faces one identity at a time from a fixed seed, so each run gets the same data for a
// given n. main writes the result as raw arrays for the numpy script, passes the same vectors to
// build_face_graph, compares the two outputs row by row, and then hands them to whole_cluster. The
// last identity is cut short once n faces exist.
cluster::FaceVectors synthetic(std::size_t n, std::size_t dim) {
  std::mt19937 random(2024);
  std::normal_distribution<float> normal;
  const auto unit = [&](std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    for (auto& x : v) x = float(x / std::sqrt(s));
  };
  cluster::FaceVectors f;
  f.dimension = dim;
  f.values.reserve(n * dim);
  std::vector<float> centre(dim), noise(dim), face(dim);
  while (f.file_ids.size() < n) {
    const std::size_t size = 2 + random() % 14;
    // The remainder is 0 to 999, so inner runs from 0.55 to just under 0.8; 500 gives 0.675.
    const float inner = 0.55f + 0.25f * float(random() % 1000) / 1000.0f;
    for (auto& x : centre) x = normal(random);
    unit(centre);
    for (std::size_t k = 0; k < size && f.file_ids.size() < n; ++k) {
      for (auto& x : noise) x = normal(random);
      unit(noise);
      // Independent noise vectors are nearly orthogonal in 512 dimensions, so two faces of one
      // identity have a dot product close to inner. For inner = 0.64 a face is 0.8 centre + 0.6
      // noise, and the dot is about 0.8 * 0.8 = 0.64.
      for (std::size_t d = 0; d < dim; ++d) face[d] = std::sqrt(inner) * centre[d] + std::sqrt(1 - inner) * noise[d];
      // Centre and noise are not exactly orthogonal, so the sum needs scaling to length 1 again.
      unit(face);
      f.values.insert(f.values.end(), face.begin(), face.end());
      // For n = 20000 the ids run from 0 to 6666, which averages three faces a file; a single file
      // may get more or none.
      f.file_ids.push_back(std::int64_t(random() % (n / 3 + 1)));
      f.present.push_back(true);
    }
  }
  return f;
}

// ru_maxrss is in KiB on Linux and is a high-water mark: later lines of the output include earlier
// peaks. For children it is the largest one waited for, not a sum.
long peak_kib(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

// cluster_faces over a private library whose faces are `faces`, three a file as drawn.
void whole_cluster(const cluster::FaceVectors& faces, unsigned threads) {
  faces::test::FaceLibrary lib;
  const auto folder = lib.folder(lib.album("/bench"), "/bench");
  // One transaction around all inserts, so that SQLite does not commit each row separately.
  lib.exec("BEGIN");
  std::int64_t most = 0;
  for (auto f : faces.file_ids) most = std::max(most, f);
  std::vector<std::int64_t> ids;
  // ids[f] turns the synthetic file number f into the library's row id, so a row is made for every
  // number up to the largest, even one no face drew.
  for (std::int64_t f = 0; f <= most; ++f) ids.push_back(lib.image(folder, fmt::format("f{}.jpg", f)));
  auto insert = lib.raw().prepare("INSERT INTO faces (file_id, bbox, embedding, created_at) VALUES (?1, ?2, ?3, 1)");
  for (std::size_t i = 0; i < faces.size(); ++i) {
    sqlite::Blob blob(faces.dimension * 4);
    std::memcpy(blob.data(), faces.values.data() + i * faces.dimension, blob.size());
    if (!insert || !insert->bind_all(ids[std::size_t(faces.file_ids[i])],
                                     R"({"confidence":0.9,"height":10,"width":10,"x":1,"y":1})", blob) ||
        !insert->run())
      return;
    // SQLite needs a statement reset before it can be bound again for the next face.
    insert->reset();
  }
  lib.exec("COMMIT");
  std::mt19937_64 random(7);
  cluster::ClusterEnv env;
  env.epsilon = 0.42f;
  env.threads = threads;
  env.random = &random;
  env.cancelled = [] { return false; };
  env.emit = [](std::string_view, std::uint64_t, std::uint64_t) {};
  const auto started = std::chrono::steady_clock::now();
  auto assigned = cluster::cluster_faces(env);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto persons = sqlite::query_value<std::int64_t>(lib.raw(), "SELECT COUNT(*) FROM persons");
  fmt::print("cluster_faces on a library of {} faces, epsilon 0.42, threads={}: {:.2f} s, {} faces assigned to {} persons\n",
             faces.size(), threads, took, assigned ? *assigned : 0, persons ? *persons : -1);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const std::string script = std::string(VYX_BENCH_SOURCE_DIR) + "/numpy_graph.py";
  std::string base = (std::filesystem::temp_directory_path() / "vyx-bench-graph-XXXXXX").string();
  // mkdtemp replaces the X's in place, so base must be a writable string and is only copied to
  // dir_path afterwards.
  if (!mkdtemp(base.data())) return 1;
  const std::filesystem::path dir_path = base;
  struct Gone {
    std::filesystem::path p;
    ~Gone() { std::filesystem::remove_all(p); }
  } gone{dir_path};
  // A smaller size from the command line for a quick look: bench_t_cluster 4000
  std::vector<std::size_t> sizes{20000, 50000};
  if (argc > 1) sizes = {std::size_t(std::stoul(argv[1]))};
  // "bench_t_cluster 50000 library": only the whole clustering, without the graph comparison.
  const bool library_only = argc > 2 && std::string_view(argv[2]) == "library";
  for (std::size_t n : sizes) {
    const auto faces = synthetic(n, 512);
    const std::string vectors = (dir_path / "vectors.f32").string(), files = (dir_path / "files.i64").string();
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the script opens it.
    std::ofstream(vectors, std::ios::binary).write(reinterpret_cast<const char*>(faces.values.data()), faces.values.size() * 4);
    std::ofstream(files, std::ios::binary).write(reinterpret_cast<const char*>(faces.file_ids.data()), faces.file_ids.size() * 8);
    for (float epsilon : {0.42f, 0.55f}) {
      if (library_only) break;
      const auto started = std::chrono::steady_clock::now();
      auto lists = cluster::build_face_graph(faces, cluster::GraphOptions{epsilon, threads, {}, {}});
      const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::string out = (dir_path / "numpy.bin").string();
      const std::string command = fmt::format(
          "OPENBLAS_NUM_THREADS={0} OMP_NUM_THREADS={0} /usr/bin/python3 '{1}' '{2}' '{3}' {4} 512 {5} '{6}'", threads, script,
          vectors, files, n, epsilon, out);
      double numpy = -1;
      if (FILE* p = popen(command.c_str(), "r")) {
        // The script's own printed number is its time. -1 stands for no number, and the ratio is
        // then printed as 0.
        if (std::fscanf(p, "%lf", &numpy) != 1) numpy = -1;
        // pclose waits for the script, so its output file is finished before it is read below and
        // its memory counts in RUSAGE_CHILDREN.
        pclose(p);
      }
      std::size_t mismatches = 0, row = 0;
      std::ifstream in(out, std::ios::binary);
      // Each row in the file is an int32 count followed by that many pairs of int32 index and
      // float weight.
      for (; row < n && in; ++row) {
        std::int32_t count = 0;
        in.read(reinterpret_cast<char*>(&count), 4);
        cluster::NeighbourList theirs(std::size_t(std::max(count, 0)));
        for (auto& e : theirs) {
          std::int32_t index = 0;
          in.read(reinterpret_cast<char*>(&index), 4);
          in.read(reinterpret_cast<char*>(&e.weight), 4);
          e.index = std::uint32_t(index);
        }
        if (!in || theirs != (*lists)[row]) {
          if (mismatches < 5) fmt::print("  row {} differs ({} against numpy's {} entries)\n", row, (*lists)[row].size(), theirs.size());
          ++mismatches;
        }
      }
      // Rows never reached because the file ended early count as differing. If it holds 10 full
      // rows, the failed read of the eleventh adds one mismatch, row ends at 11, and the total is
      // 1 + (n - 11) = n - 10 when the first 10 agree.
      fmt::print("face graph n={} epsilon={:.2f} threads={}: ours {:.2f} s, numpy {:.2f} s ({:.2f}x); peak RSS ours {} MiB, "
                 "numpy {} MiB; rows differing {}\n",
                 n, epsilon, threads, ours, numpy, numpy > 0 ? ours / numpy : 0.0, peak_kib(RUSAGE_SELF) / 1024,
                 peak_kib(RUSAGE_CHILDREN) / 1024, mismatches + (n - row));
    }
    whole_cluster(faces, threads);
  }
}
