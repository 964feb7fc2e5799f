// Taking and returning a pooled connection (the cost every small interface query pays), and
// inserting 100,000 file rows in WAL mode in transactions of 1,000 rows (an album scan).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/file_rows.hpp"
#include "t_sqlite/pool.hpp"

namespace {

using namespace vyx;

// A private storage folder with one library, removed at the end.
struct BenchLibrary {
  // Doubles as the library's storage folder, so it must stay in place until the pool has let go of
  // its connections.
  std::filesystem::path dir;
  explicit BenchLibrary(const std::string& id) {
    // mkdtemp replaces the six X's in the buffer it is given, hence a writable string and data()
    // instead of a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyx-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // Both functions below capture copies, because the source stays installed after this
    // constructor's locals are gone.
    auto d = dir.string();
    db::set_db_config_source({[d, id]() -> Result<db::DbConfig> { return db::DbConfig{d, id}; },
                              [d]() -> Result<std::filesystem::path> { return std::filesystem::path(d); }});
    // The migration progress lines would drown the benchmark's table.
    std::fflush(stdout);
    // Descriptor 1 itself is redirected, which also catches output that bypasses stdio. The flush
    // above sends earlier text to the real output first.
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    bool created = db::create_db().has_value();
    // Flushed while descriptor 1 still points at /dev/null; otherwise buffered progress lines
    // would appear once it is restored.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    if (!created) std::abort();
  }
  ~BenchLibrary() {
    // Connections are closed before their database files are deleted.
    db::clear_pooled_connections();
    std::filesystem::remove_all(dir);
  }
};

void BM_TakeAndReturnPooledConnection(benchmark::State& state) {
  BenchLibrary lib("pool");
  for (auto _ : state) {
    // `c` dies at the end of each pass, so the return to the pool is timed along with the taking.
    auto c = db::open_pooled_connection();
    benchmark::DoNotOptimize(c->connection().get());
  }
}
BENCHMARK(BM_TakeAndReturnPooledConnection);

void BM_Insert100kFileRowsInBatches(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  constexpr int kRows = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<BenchLibrary>("insert");
    {
      // The inner scope gives this connection back before the clock starts, so the timed part can
      // take it from the pool. Folder 1 must exist for the rows' folder_id.
      auto c = db::open_pooled_connection();
      if (!c || !(*c)->exec("INSERT INTO albums (id, name, path) VALUES (1, 'a', '/a');"
                                      "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', '/a')"))
        std::abort();
    }
    // One row object serves all inserts: only the name and the taken date change, which keeps row
    // building out of the measurement as far as possible.
    db::AFile f;
    f.folder_id = 1;
    f.size = 123456;
    f.file_type = 1;
    f.width = 4000;
    f.height = 3000;
    f.e_make = "Camera";
    f.e_model = "Model";
    f.metadata_pending = true;
    state.ResumeTiming();

    {
      auto c = db::open_pooled_connection();
      auto st = (*c)->prepare(db::insert_file_row_sql());
      // With a batch of 1,000 this makes 100 transactions; the second bound on k cuts the last one
      // short when the batch does not divide 100,000.
      for (int start = 0; start < kRows; start += batch) {
        auto tx = db::begin_transaction(*c);
        for (int k = start; k < start + batch && k < kRows; ++k) {
          f.name = "IMG_" + std::to_string(k) + ".JPG";
          f.taken_date = 1'700'000'000 + k;
          // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
          // reset comes before the bind.
          st->reset();
          if (!db::bind_file_row(*st, f) || !st->run()) std::abort();
        }
        if (!tx->commit()) std::abort();
      }
    }
    state.PauseTiming();
    // The scope above has already returned the connection, so the destructor can empty the pool
    // and delete the folder, both untimed.
    lib.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert100kFileRowsInBatches)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
