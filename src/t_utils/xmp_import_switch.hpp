// Whether XMP metadata is imported when files are scanned, refreshed or imported: one
// process-wide switch, on at every start, changed only by the user's setting for this run (it
// is not stored). Readers ask for every file they handle, so a change applies from the next
// file on; work already under way is not restarted.
#pragma once

namespace vyx::utils {

bool xmp_import_enabled();
void set_xmp_import_enabled(bool enabled);

}  // namespace vyx::utils
