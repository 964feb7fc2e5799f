// Which XMP sidecar belongs to a media file, reading a sidecar safely, and the directory
// listings the file operations carry sidecars with. For IMG_1.JPG the file-specific sidecar
// IMG_1.JPG.xmp wins over the stem-only IMG_1.xmp; the ".xmp" extension ignores case, the name
// before it does not.
//
// Lookups are cached per thread while a scan token is set (one directory read per folder of a
// scan), or in a shared batch index installed in the thread's slot by a batch; every change the
// program makes to files goes through `invalidate_sidecar_dir_cache`, which bumps the
// process-wide move generation so that stale caches rebuild.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/file_info.hpp"

namespace vyx::sidecars {

namespace fs = std::filesystem;

// The scan token of this thread: set by the indexing upsert for one file and restored after.
std::optional<std::uint64_t> current_scan_token();
class ScopedScanToken {
 public:
  explicit ScopedScanToken(std::uint64_t token);
  ~ScopedScanToken();
  ScopedScanToken(const ScopedScanToken&) = delete;
  ScopedScanToken& operator=(const ScopedScanToken&) = delete;

 private:
  std::optional<std::uint64_t> previous_;
};

std::uint64_t move_generation();

// A directory's sidecar name index: key (name without ".xmp") -> the path that sorts first,
// and for the writer, per stem, how many other entries share it (".aae" files not counted).
struct DirSidecars {
  std::map<std::string, fs::path> by_key;
  std::map<std::string, std::size_t> others_by_stem;
};

// One batch's index of every directory it touched, shared by the batch's threads.
struct SharedBatchIndex {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::map<fs::path, DirSidecars> dirs;
};
using XmpThreadState = std::shared_ptr<SharedBatchIndex>;

// The thread's sidecar-lookup slot.
void set_xmp_thread_state(XmpThreadState state);
XmpThreadState xmp_tls_slot();
// Installs a state for a scope and puts the previous one back on every exit.
class ScopedXmpThreadState {
 public:
  explicit ScopedXmpThreadState(XmpThreadState state);
  ~ScopedXmpThreadState();
  ScopedXmpThreadState(const ScopedXmpThreadState&) = delete;
  ScopedXmpThreadState& operator=(const ScopedXmpThreadState&) = delete;

 private:
  XmpThreadState previous_;
};

// The directory's index from the batch index (the caller holds its mutex), read on first use;
// the whole map is emptied first when the move generation moved on.
Result<const DirSidecars*> cached_sidecar_dir_index(SharedBatchIndex& index, const fs::path& dir);
// Records a sidecar the batch has just written in the index of its folder, when that folder is
// cached, so that later files of the batch see it (the smaller path wins a shared key).
void record_batch_sidecar(SharedBatchIndex& index, const fs::path& sidecar);

std::optional<fs::path> resolve_xmp_sidecar(const fs::path& media);

// Directory reads made by lookups (tests count them).
std::uint64_t sidecar_directory_reads();

void invalidate_sidecar_dir_cache(const std::vector<fs::path>& touched);

// The listing the file operations use.
struct DirIdentity {
  platform::FileTime modified;
  std::optional<platform::FileTime> created;
  bool operator==(const DirIdentity&) const = default;
};
struct DirIndex {
  std::optional<DirIdentity> identity;
  std::multimap<std::string, fs::path> xmp_by_stem;  // sidecar key -> sidecars, directory order
  std::multimap<std::string, fs::path> files_by_key;  // full name and stem -> media files
  std::multimap<std::string, fs::path> aae_by_name;   // ASCII lower-cased name -> ".aae" entries, directory order
};
Result<DirIndex> index_sidecar_directory(const fs::path& dir);
std::vector<fs::path> sidecars_for_stem(const DirIndex& listing, const fs::path& media);
std::optional<DirIdentity> dir_identity(const fs::path& dir);

// Per-batch cache of directory contents: directory -> lower-cased name -> path.
using DirIndexCache = std::map<fs::path, std::map<std::string, fs::path>>;
std::vector<fs::path> find_sidecar_companions(DirIndexCache& cache, const fs::path& media);
void find_import_sidecars(DirIndexCache& cache, const std::vector<fs::path>& paths);

Result<std::string> read_xmp_sidecar_text(const fs::path& sidecar);
// At most 16 MiB + 1 bytes of a sidecar (one byte more than any packet may have, so that the
// caller can tell an oversized one); the open or read failure's text.
Result<std::string> read_sidecar_bytes(const fs::path& sidecar);
inline constexpr std::size_t kSidecarReadLimit = 16 * 1024 * 1024 + 1;

// The canonical parent joined with the name, as text (case kept: Linux names are case-exact).
std::string path_key(const fs::path& path);

// The parent of a path, "." when it has none.
fs::path parent_or_dot(const fs::path& path);

}  // namespace vyx::sidecars
