// Which XMP sidecars follow media files that move, are copied or imported, and under which
// names. A sidecar belongs to IMG_1.JPG when it is named IMG_1.JPG.xmp (file-specific) or
// IMG_1.xmp (stem-only, possibly shared with IMG_1.CR2); names compare exactly, only the ".xmp"
// extension ignores case. A stem-only sidecar that other files of the source folder still use
// stays with them; one sidecar feeding several targets is copied, never moved.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "t_cmds/fileops/dir_index.hpp"

namespace vyx::fileops {

// One media file's transfer: (source path, destination path).
using MediaTransfer = std::pair<fs::path, fs::path>;

struct XmpSidecarMove {
  fs::path source, target;
  bool keep_source = false;  // another file still uses the source: copy it instead of moving it
  // File-specific copies of the source, byte for byte, beside the files that share the target's
  // stem in the destination (IMG_1.CR2.xmp left by IMG_1.CR2 moved ahead of its IMG_1.JPG): the
  // shared target serves them again, and the copy goes once the transfer is committed.
  std::vector<fs::path> superseded;
};

// What a plan may do beyond the sidecar rules. `join_split_copies` (moves only): a stem-only
// sidecar whose last user follows its stem-mates into their folder, where each of them kept a
// byte-identical file-specific copy, goes there under the shared stem-only name and supersedes
// those copies, instead of becoming one more file-specific copy.
struct XmpPlanOptions {
  bool join_split_copies = false;
};

struct XmpSidecarPlan {
  std::vector<XmpSidecarMove> moves;  // in discovery order
  // Existing paths the transfer would overwrite or that the moved media would claim as its
  // sidecar, sorted, each once.
  std::vector<fs::path> conflicts;
};

Result<XmpSidecarPlan> find_xmp_sidecars(const std::vector<MediaTransfer>& transfers, DirIndexCache& cache,
                                         const XmpPlanOptions& options = {});

// The XMP sidecars that belong to one media file (a shared stem-only sidecar is left out when
// the file has its own file-specific one and another file answers to the stem).
Result<std::vector<fs::path>> xmp_sidecars_of_file(DirIndexCache& cache, const fs::path& media);

// The sidecar's name once its media file `old_media` is called `new_name` (stem `new_stem`):
// "{stem}.{ext}" follows the stem, "{name}.{ext}" the name, the extension as spelled; none when
// the sidecar follows neither pattern.
std::optional<std::string> sidecar_target_name(const fs::path& old_media, const fs::path& sidecar,
                                               const std::string& new_name, const std::string& new_stem);

}  // namespace vyx::fileops
