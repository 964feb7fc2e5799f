// Marking a large selection: one batch of ratings, and one tag added to and removed from every
// selected file, over 5,000 files of a 20,000-file library. Both must stay one transaction with
// statements prepared once, so that the cost grows with the selection, not with commits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/marks/file_marks.hpp"
#include "t_sqlite/marks/tags.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace {

using namespace vyx;

constexpr int kFiles = 20000;
constexpr int kSelected = 5000;

// A private home with one album of kFiles images and one tag.
struct Library {
  testkit::TempHome home;
  std::vector<std::int64_t> selection;

  Library() {
    if (!db::create_db()) std::abort();
    auto c = db::open_pooled_connection();
    if (!c) std::abort();
    std::string sql =
        "BEGIN;"
        "INSERT INTO albums (id, name, path, file_types) VALUES (1, 'A', '/srv/a', 7);"
        "INSERT INTO afolders (id, album_id, name, path) VALUES (1, 1, 'a', '/srv/a');"
        "INSERT INTO atags (id, name) VALUES (1, 'Picked');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kFiles) +
        ") INSERT INTO afiles (id, folder_id, name, size, file_type) "
        "SELECT i, 1, 'IMG_' || i || '.jpg', 1000, 1 FROM n;"
        "COMMIT;";
    if (!c->connection_mut().exec(sql)) std::abort();
    for (int i = 1; i <= kSelected; ++i) selection.push_back(i * 4);
  }
  ~Library() { db::clear_pooled_connections(); }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_BatchRatingOfASelection(benchmark::State& state) {
  Library& lib = library();
  std::int32_t rating = 1;
  for (auto _ : state) {
    db::FileMarkBatch batch;
    batch.file_ids = lib.selection;
    batch.rating = rating;  // a new value each round, so the dirty-bit triggers run too
    rating = rating % 5 + 1;
    auto n = db::batch_update_file_marks(batch);
    if (!n || *n != kSelected) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations() * kSelected);
}
BENCHMARK(BM_BatchRatingOfASelection)->Unit(benchmark::kMillisecond);

void BM_TagAddedAndRemovedOnASelection(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    auto added = db::apply_tags_to_files(lib.selection, {1}, {});
    auto removed = db::apply_tags_to_files(lib.selection, {}, {1});
    if (!added || !removed) state.SkipWithError("apply failed");
  }
  state.SetItemsProcessed(state.iterations() * kSelected * 2);
}
BENCHMARK(BM_TagAddedAndRemovedOnASelection)->Unit(benchmark::kMillisecond);

}  // namespace
