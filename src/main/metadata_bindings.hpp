// Binds the metadata module's readers into the file record builder's reader slots: the
// embedded metadata view and the XMP import.
#pragma once

namespace vyx::app {

void install_metadata_readers();

}  // namespace vyx::app
