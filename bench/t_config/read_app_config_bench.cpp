// One `read_app_config` runs on every database operation (the database path comes from it), so
// it must stay cheap for a full registry: 20 libraries, each with a well-used interface state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/pool.hpp"
#include "testkit.hpp"

namespace vyx::config {
namespace {

// Builds one large configuration in memory, writes it below a temporary home and times what it
// costs to get it back. busy_state fills the interface state of one library, and full_registry
// puts twenty of them into an AppConfig. Two benchmarks save that registry through a ConfigStore
// under its lock before their loop: one then reads the file, the other opens pooled connections.
// The last two serialize it once to a string and time the JSON code alone, so that their times can
// be set against the full read.
LibraryState busy_state(int seed) {
  LibraryState s;
  s.library.smart_id = "smart-" + std::to_string(seed);
  for (int i = 0; i < 30; ++i) s.library.subject_counts["subject-" + std::to_string(i)] = i * 7;
  s.album = {.id = seed, .folder_id = seed * 10, .folder_path = "/home/user/Pictures/2024/Trip " + std::to_string(seed), .selected = true};
  s.smart_album = {.type = "custom", .id = json::Value("smart-" + std::to_string(seed))};
  for (int a = 0; a < 10; ++a) {
    CustomSmartAlbumState album;
    album.id = "sa-" + std::to_string(a);
    album.name = "Smart album " + std::to_string(a);
    for (int r = 0; r < 5; ++r)
      album.query.rules.push_back({.id = "r" + std::to_string(r), .field = "rating", .op = "gte", .value = r});
    album.cover_file_id = 1000 + a;
    album.created_at = album.updated_at = 1'700'000'000'000;
    s.smart_albums.push_back(std::move(album));
  }
  for (int i = 0; i < 20; ++i) s.dedup_preferred_folder_ids.push_back(i);
  s.rating.item = 4;
  for (int i = 0; i < 100; ++i) s.tag.collapsed_tag_ids.push_back(i * 3);
  s.calendar = {.year = 2024, .month = 7, .date = 14};
  s.camera = {.make = "Canon", .model = "EOS R5", .lens_make = "Canon", .lens_model = "RF 24-70mm F2.8"};
  s.location = {.cc = "FR", .admin1 = "Bretagne", .name = "Brest"};
  s.person = {.id = 12, .name = "Alex"};
  s.collection.selected_id = 3;
  s.search.search_text = "beach sunset";
  for (int i = 0; i < 50; ++i) {
    // Both forms of a history entry are stored: 25 plain strings for odd i and 25
    // SearchHistoryItem records for even i, so the reader has to take either branch.
    if (i % 2) s.search.search_history.push_back({std::string("query ") + std::to_string(i)});
    else s.search.search_history.push_back({SearchHistoryItem{.text = "photo " + std::to_string(i), .file_id = i, .count = 3}});
  }
  for (int i = 0; i < 50; ++i) s.search.similar_image_history.push_back(100000 + i);
  s.dest_folder = {.album_id = 2, .folder_id = 40, .folder_path = "/home/user/Pictures/Sorted", .selected = true};
  s.index = {.status = 0, .album_queue = {1, 2, 3}, .paused_album_ids = {4}, .album_name = "Trips", .indexed = 5000, .total = 12000};
  return s;
}

AppConfig full_registry() {
  // Starting from the defaults gives the fields not set here their usual values; the libraries
  // that come with them are cleared so that exactly 20 remain.
  AppConfig config = default_app_config(system_clock());
  config.libraries.clear();
  // The first id is "default"; the others end in 10 + i, from 11 to 29, always two digits, so
  // these 19 ids are distinct and equally long.
  for (int i = 0; i < 20; ++i)
    config.libraries.push_back(Library{.id = i == 0 ? "default" : "3f2a9c1e-0000-4000-8000-0000000000" + std::to_string(10 + i),
                                       .name = "Library " + std::to_string(i),
                                       .created_at = 1'700'000'000 + i,
                                       .state = busy_state(i)});
  // Has to name a library in the list; "default" is the id given at i == 0.
  config.current_library_id = "default";
  return config;
}

void BM_ReadAppConfig(benchmark::State& state) {
  testkit::TempHome home;
  ConfigStore store(system_clock());
  AppConfig config = full_registry();
  {
    // The save needs the held lock as an argument. The enclosing block releases it before the
    // timed reads start.
    auto held = store.lock();
    if (!held || !store.save(*held, config)) state.SkipWithError("could not write the configuration");
  }
  auto size = std::filesystem::file_size(*app_config_path());
  for (auto _ : state) {
    auto r = store.read();
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["file_bytes"] = static_cast<double>(size);
  // Every iteration reads the whole file, so the throughput is iterations times the file size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadAppConfig)->Unit(benchmark::kMicrosecond);

// What every database operation pays for finding its database: a pooled connection of the
// current library, whose path comes from the configuration file (the full registry above).
void BM_TakePooledConnectionWithFullRegistry(benchmark::State& state) {
  // The temporary home has to exist before the configuration is saved and the database created,
  // and it goes away when the function returns.
  testkit::TempHome home;
  {
    auto held = config_store().lock();
    if (!held || !config_store().save(*held, full_registry())) state.SkipWithError("could not write the configuration");
  }
  // The migration lines of a new database would drown the table.
  std::fflush(stdout);
  // The descriptor itself is redirected, so output that does not pass through stdio is silenced
  // too; `saved` keeps the real stdout for the way back.
  int saved = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  // Only the outcome is kept here; a failure is reported once stdout is back.
  bool created = db::create_db().has_value();
  // Text still in the stdio buffer must go out while descriptor 1 points to /dev/null, or it would
  // appear after the restore.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
  if (!created) state.SkipWithError("could not create the library database");
  for (auto _ : state) {
    auto c = db::open_pooled_connection();
    if (!c) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
  // Runs before `home` is destroyed, so the pool does not keep connections to a database whose
  // directory is gone.
  db::clear_pooled_connections();
}
BENCHMARK(BM_TakePooledConnectionWithFullRegistry)->Unit(benchmark::kMicrosecond);

// The share of the JSON reader alone (no file access, no lock).
void BM_ParseAppConfigText(benchmark::State& state) {
  std::string text = serialize_app_config(full_registry()).value();
  for (auto _ : state) {
    auto r = json::read_text<AppConfig>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAppConfigText)->Unit(benchmark::kMicrosecond);

// Takes the same text as BM_ParseAppConfigText but names no AppConfig as the target, so comparing
// the two shows what the typed read costs beyond plain parsing.
void BM_ParseNodesOnly(benchmark::State& state) {
  std::string text = serialize_app_config(full_registry()).value();
  for (auto _ : state) {
    auto r = json::parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNodesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vyx::config
