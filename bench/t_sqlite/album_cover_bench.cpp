// The cover step of the album list (`get_all_albums` runs it for every album, on the main
// thread): refreshing the covers of all albums of the generated library of 100,000 files, whose
// files have no thumbnails yet, so that every album looks for a new cover and finds none. The
// generated library is the query benchmark's (made once under $VYX_BENCH_DIR and reused); with
// nothing to change, the refresh writes nothing to it.
#include <benchmark/benchmark.h>

#include "library_generator.hpp"
#include "t_sqlite/album_rows.hpp"

namespace {

using namespace vyx;

void BM_RefreshAllAlbumCovers(benchmark::State& state) {
  auto library = bench::open_generated_library(state.range(0));
  if (!library) return state.SkipWithError(library.error().c_str());
  auto albums = db::load_all_albums();
  if (!albums) return state.SkipWithError(albums.error().c_str());
  for (auto _ : state) {
    for (const db::Album& album : *albums)
      if (album.id && !db::refresh_album_cover(*album.id)) return state.SkipWithError("refresh_album_cover failed");
  }
  state.counters["albums"] = static_cast<double>(albums->size());
}
BENCHMARK(BM_RefreshAllAlbumCovers)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace
