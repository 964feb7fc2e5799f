// One unit of an import-and-organize run: a file (with its companion, if any) copied into its
// destination folder unless identical bytes with identical sidecars are already there, with
// its sidecars, its folder rows and its file rows. The run's state per destination folder (the
// size index, the names, the rows and pairs written) is built once per folder and kept up to
// date by the units. A failed unit leaves nothing of itself behind; inside the run's write batch
// its rows are a savepoint that goes back whole.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "metadata/files/sidecars.hpp"
#include "t_cmds/fileops/dir_index.hpp"
#include "t_cmds/imports/import_copy.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/library_binding.hpp"
#include "t_sqlite/records.hpp"
#include "t_sqlite/write_batch.hpp"

namespace vyx::imports {

namespace fs = std::filesystem;

struct OrganizeUnit {
  std::string primary;
  std::optional<std::string> companion;
  std::int32_t kind = 0;          // of the primary
  fs::path sub_folder;            // below the destination
  std::uint64_t size = 0;         // of its files
  std::optional<indexing::RawRecord> raw;  // a lone RAW file's record, read for its date
};

struct OrganizeFolder {
  bool prepared = false;
  std::int64_t folder_id = 0;
  std::map<std::uint64_t, std::vector<fs::path>> by_size;  // media files of the folder by byte size
  std::optional<fileops::ReservedStems> names;
  std::set<std::string> row_names;                          // of the rows written or found this run
  std::vector<fileops::ImportedPair> pairs;                 // units with companions copied this run
  std::vector<std::vector<std::string>> pair_sources;       // their source paths, in step
};

// Folder listings of a run by purpose (tests look at them).
struct OrganizeListings {
  std::uint64_t size_index = 0, names = 0;
};

class OrganizeReadAhead;

struct OrganizeRun {
  const db::Album* album = nullptr;
  fs::path destination;  // the album's stored root joined with the destination's folder names
  std::vector<std::string> destination_names;
  bool structure = false;
  bool group_raw = false;
  const std::atomic<bool>* cancel = nullptr;
  indexing::LibraryBinding* binding = nullptr;
  const indexing::IndexingServices* indexing = nullptr;  // what records and pairs the copies
  OrganizeReadAhead* read_ahead = nullptr;  // the records of lone units read from their sources, if any

  // The run's write batch while units share one transaction (else null or closed): each unit is
  // a savepoint of it, and the files its units copied are kept until it commits, so that a
  // batch whose rows are lost takes its copies back.
  db::WriteBatch* batch = nullptr;
  std::vector<fs::path> batch_files;

  std::map<fs::path, OrganizeFolder> folders;
  fileops::DirIndexCache sidecar_index;
  sidecars::DirIndexCache companions;
  std::chrono::nanoseconds compare_time{0}, copy_time{0}, database_time{0};
  OrganizeListings listings;
};

enum class OrganizeOutcome { imported, skipped };

Result<OrganizeOutcome> import_and_organize_worker(const OrganizeUnit& unit, OrganizeRun& run);

}  // namespace vyx::imports
