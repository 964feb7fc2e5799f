// What indexing is handed by the program rather than reaching for itself: the thumbnail and
// image-search work of one file, the readers a file record is built from, and the metadata
// failures of the running scans. The program's services hold one (bound to the real modules in
// src/main); tests build their own. A command takes it from its services, a job or background
// sync keeps the shared pointer it was started with, and every function below them is handed a
// reference.
#pragma once
#include <memory>

#include "t_cmds/indexing/file_readers.hpp"
#include "t_cmds/indexing/scan_registry.hpp"
#include "t_cmds/indexing/thumbnail_services.hpp"

namespace vyx::indexing {

struct IndexingServices {
  // Every member callable (`ThumbnailServices::completed`).
  ThumbnailServices thumbnails = ThumbnailServices::defaults();
  // A slot nobody bound stays empty and answers "absent".
  FileReaders readers;
  // Shared by the copies: a scan registers here and the XMP import of its files notes here.
  std::shared_ptr<MetadataFailureRegistry> failures = std::make_shared<MetadataFailureRegistry>();
};

using SharedIndexingServices = std::shared_ptr<const IndexingServices>;

}  // namespace vyx::indexing
