// Binds the metadata module's readers into the file record builder's reader slots (the
// embedded metadata view and the XMP import), and gives the thumbnail pipeline the metadata
// module's sidecar lookup and XMP import.
#pragma once
#include "t_cache_storage/metadata_seams.hpp"

namespace vyx::app {

void install_metadata_readers();
// The sidecar lookup, the rescan import of one file and the fingerprint reader of src/metadata.
cache::MetadataSeams file_metadata_seams();

}  // namespace vyx::app
