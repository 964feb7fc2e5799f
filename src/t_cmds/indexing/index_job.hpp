// The album indexing job: brings one album of the current library up to date with its folder
// tree. It counts the album's media, walks the tree recording every folder and every accepted
// file (with the recovery record written first), hands files that still need a thumbnail or an
// embedding to per-file tasks, waits for them, and on a complete run removes what is gone and
// stores the album's counts. Progress goes out as `index_progress`, the end as `index_finished`
// in every ending but a refused start (the album's running job sends its own).
//
// The job stays with the library it started in: each database step runs under the library lock
// after checking that the current database is still the one captured at the start; after a
// switch the run ends as failed ("Library changed") and writes nothing more.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/progress.hpp"
#include "t_cmds/records/raw_display_options.hpp"
#include "t_cmds/states/index_cancellation.hpp"

namespace vyx::indexing {

struct IndexAlbumArgs {
  std::string library_id;  // the current library when the command ran
  std::int64_t album_id = 0;
  std::uint32_t thumbnail_size = 512;
  cmds::RawDisplayOptions raw_options;
  std::optional<std::string> skip_file_path;
  bool group_raw_jpeg_pairs = false;
  std::uint64_t cancels_at_start = 0;  // the album's cancel count when the command ran
};

struct IndexJobEnv {
  std::shared_ptr<cmds::IndexCancellation> cancellation;
  EmitEvent emit;
  rt::Runtime* runtime = nullptr;
  rt::AsyncSemaphore* request_permits = nullptr;
  const Clock* clock = nullptr;
  std::size_t processors = 4;
  SharedIndexingServices services = std::make_shared<const IndexingServices>();  // never null
};

// The job; nothing on success, else its message.
Status run_album_index(const IndexAlbumArgs& args, const IndexJobEnv& env);
// The job as a background task: a failure is printed as "Error indexing album {}: {}".
void run_index_album_task(const IndexAlbumArgs& args, const IndexJobEnv& env);

}  // namespace vyx::indexing
