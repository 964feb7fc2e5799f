// The import of chosen files into one library folder (`import_files`) and of one file
// (`import_file`). Both copy, never move, work only on the library the interface names, and
// hold the library lock shared for their whole run so that a library switch waits for them.
// `import_files` keeps Live Photo and RAW+JPEG companions together under one name, reports the
// inputs handled after each unit, and pairs what it wrote.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::imports {

// [source path, message] of each file that was not imported.
using ImportFailures = std::vector<std::vector<std::string>>;

struct ImportFilesRequest {
  std::string library_id;
  std::vector<std::string> paths;
  std::int64_t folder_id = 0;
  std::string folder_path;
  bool group_raw_jpeg_pairs = false;
  // The number of input paths handled so far, after each unit.
  std::function<void(std::uint64_t handled)> progress;
  // What records and pairs the imported files.
  indexing::SharedIndexingServices indexing = std::make_shared<const indexing::IndexingServices>();
};

// Above this many paths a single still and video under one stem pair by name alone.
inline constexpr std::size_t kQuickPairingAbove = 32;

Result<ImportFailures> import_files_blocking(const ImportFilesRequest& request);
Result<db::AFile> import_file_blocking(const indexing::IndexingServices& indexing, const std::string& path,
                                       std::int64_t folder_id, const std::string& folder_path,
                                       const std::string& library_id);

}  // namespace vyx::imports
