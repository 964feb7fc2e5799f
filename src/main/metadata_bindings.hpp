// Binds the metadata module's readers into the file record builder's reader slots (the
// embedded metadata view and the XMP import), and gives the thumbnail pipeline the metadata
// module's sidecar lookup and XMP import. A failed rescan import is noted in `failures`, against
// the running scan of the file's album.
#pragma once
#include <memory>

#include "t_cache_storage/metadata_seams.hpp"
#include "t_cmds/indexing/indexing_services.hpp"

namespace vyx::app {

// The XMP import's own neighbours (a fresh file record, the EXIF position) read with the readers
// of `services`, the indexing services these readers go into.
void bind_metadata_readers(indexing::FileReaders& readers, std::shared_ptr<indexing::MetadataFailureRegistry> failures,
                           std::weak_ptr<const indexing::IndexingServices> services);
// The sidecar lookup, the rescan import of one file (its neighbours read with the readers of
// `services`) and the fingerprint reader of src/metadata.
cache::MetadataSeams file_metadata_seams(std::shared_ptr<indexing::MetadataFailureRegistry> failures,
                                         std::weak_ptr<const indexing::IndexingServices> services);

}  // namespace vyx::app
