// resolve_xmp_sidecar and its caches: the per-thread one-directory cache valid under one scan
// token and move generation, the shared batch index, and their invalidation.
#include <atomic>
#include <system_error>

#include "metadata/files/sidecars.hpp"
#include "t_utils/text.hpp"

namespace vyx::sidecars {
namespace {

// Raised by each invalidation that touches a path. Both caches store the value they were filled
// under and count as stale when it differs.
std::atomic<std::uint64_t> g_generation{0};
std::atomic<std::uint64_t> g_dir_reads{0};

thread_local std::optional<std::uint64_t> t_scan_token;
// While this is set, lookups on the thread go through the shared batch index and leave t_cache
// alone.
thread_local XmpThreadState t_slot;

// Holds one directory only: a lookup in another directory replaces it.
struct ThreadCache {
  bool present = false;
  fs::path dir;
  std::uint64_t token = 0;
  std::uint64_t generation = 0;
  std::map<std::string, fs::path> index;
};
thread_local ThreadCache t_cache;

bool is_xmp_ext(const fs::path& p) {
  auto ext = p.extension().native();
  return utils::ascii_iequals(ext, ".xmp");
}

// The key of an XMP name: the name without its final ".xmp"; none when not valid UTF-8.
std::optional<std::string> key_of(const fs::path& name) {
  // The last four bytes are cut without a look at them, so the caller must pass a name that ends
  // in ".xmp".
  std::string s = name.filename().native();
  if (s.size() < 4 || !utils::is_valid_utf8(s)) return std::nullopt;
  return s.substr(0, s.size() - 4);
}

bool is_regular_no_follow(const fs::path& p) {
  auto st = platform::stat_path(p, platform::Follow::no_links);
  return st && st->kind == platform::EntryKind::regular;
}

// The smallest path wins, so the choice does not depend on the order in which the directory is
// listed: of "IMG.xmp" and "IMG.XMP" the second is kept, as capitals sort first.
void keep_first(std::map<std::string, fs::path>& index, const std::string& key, const fs::path& p) {
  auto [it, inserted] = index.emplace(key, p);
  if (!inserted && p < it->second) it->second = p;
}

// Reads the directory's sidecar name index (and, when asked, the stems of other entries).
Result<DirSidecars> read_dir(const fs::path& dir, bool count_stems) {
  g_dir_reads.fetch_add(1);
  DirSidecars out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path& p = it->path();
    if (is_xmp_ext(p)) {
      std::error_code e2;
      if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
      auto key = key_of(p);
      // One undecodable sidecar name fails the whole directory rather than leaving a gap in the
      // index.
      if (!key) return fail("Sidecar name is not valid Unicode");
      keep_first(out.by_key, *key, p);
    } else if (count_stems) {
      std::string ext = p.extension().native();
      if (utils::ascii_iequals(ext, ".aae")) continue;  // an Apple sidecar shares no XMP
      std::string stem = p.stem().native();
      // Counts the entries that would share one stem sidecar: "IMG.jpg" and "IMG.cr2" make 2 for
      // "IMG".
      if (utils::is_valid_utf8(stem)) ++out.others_by_stem[stem];
    }
  }
  return out;
}

// The full name goes first: for "IMG.jpg", "IMG.jpg.xmp" is preferred to "IMG.xmp".
std::optional<fs::path> find(const std::map<std::string, fs::path>& index, const std::string& n, const std::string& s) {
  if (auto it = index.find(n); it != index.end()) return it->second;
  if (auto it = index.find(s); it != index.end()) return it->second;
  return std::nullopt;
}

fs::path canonical_or_plain(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

std::optional<std::uint64_t> current_scan_token() { return t_scan_token; }
// The former token is put back at the end of the scope, so scopes can be nested.
ScopedScanToken::ScopedScanToken(std::uint64_t token) : previous_(t_scan_token) { t_scan_token = token; }
ScopedScanToken::~ScopedScanToken() { t_scan_token = previous_; }

std::uint64_t move_generation() { return g_generation.load(); }
std::uint64_t sidecar_directory_reads() { return g_dir_reads.load(); }

void set_xmp_thread_state(XmpThreadState state) { t_slot = std::move(state); }
XmpThreadState xmp_tls_slot() { return t_slot; }
ScopedXmpThreadState::ScopedXmpThreadState(XmpThreadState state) : previous_(std::move(t_slot)) {
  t_slot = std::move(state);
}
ScopedXmpThreadState::~ScopedXmpThreadState() { t_slot = std::move(previous_); }

fs::path parent_or_dot(const fs::path& path) {
  fs::path p = path.parent_path();
  return p.empty() ? fs::path(".") : p;
}

// Takes no lock: the caller must hold the index's mutex while it calls this and while it uses the
// pointer, since a call under a newer generation clears all directories. A failed read is not
// stored and is tried again next time.
Result<const DirSidecars*> cached_sidecar_dir_index(SharedBatchIndex& index, const fs::path& dir) {
  std::uint64_t gen = g_generation.load();
  if (index.generation != gen) {
    index.dirs.clear();
    index.generation = gen;
  }
  if (auto it = index.dirs.find(dir); it != index.dirs.end()) return &it->second;
  VYX_TRY(DirSidecars d, read_dir(dir, true));
  return &index.dirs.emplace(dir, std::move(d)).first->second;
}

// Only a directory already in the index is updated; any other will show the new sidecar when it is
// first read.
void record_batch_sidecar(SharedBatchIndex& index, const fs::path& sidecar) {
  auto it = index.dirs.find(sidecar.parent_path());
  if (it == index.dirs.end()) return;
  if (auto key = key_of(sidecar)) keep_first(it->second.by_key, *key, sidecar);
}

// A directory that cannot be read gives none, just like media without a sidecar.
std::optional<fs::path> resolve_xmp_sidecar(const fs::path& media) {
  fs::path dir = parent_or_dot(media);
  std::string n = media.filename().native(), s = media.stem().native();
  if (n.empty() || s.empty() || !utils::is_valid_utf8(n) || !utils::is_valid_utf8(s)) return std::nullopt;
  if (XmpThreadState shared = t_slot) {
    std::lock_guard lock(shared->mutex);
    auto d = cached_sidecar_dir_index(*shared, dir);
    if (!d) return std::nullopt;
    return find((*d)->by_key, n, s);
  }
  ThreadCache& c = t_cache;
  // Without a scan token the cache is never used and the directory is read anew each time. With
  // one, the directory, token and generation must all match.
  if (t_scan_token && c.present && c.dir == dir && c.token == *t_scan_token && c.generation == g_generation.load())
    return find(c.index, n, s);
  // Taken before the directory is read: an invalidation during the read then leaves the new cache
  // with an old generation, and the next lookup reads again.
  std::uint64_t gen = g_generation.load();
  auto d = read_dir(dir, false);
  if (!d) return std::nullopt;
  c.present = true;
  c.dir = dir;
  c.token = t_scan_token.value_or(0);
  c.generation = gen;
  c.index = std::move(d->by_key);
  return find(c.index, n, s);
}

void invalidate_sidecar_dir_cache(const std::vector<fs::path>& touched) {
  if (touched.empty()) return;
  // Makes all caches stale at once, those of other threads and the batch indexes included. The
  // rest of the function only tries to save this thread's own.
  std::uint64_t before = g_generation.fetch_add(1);
  ThreadCache& c = t_cache;
  // For a long list, dropping the cache replaces checking each path.
  if (touched.size() > 64) {
    c = ThreadCache{};
    return;
  }
  // A cache that was stale before this call cannot be repaired from the touched paths alone.
  if (!c.present || c.generation != before) return;
  // Resolved only when a sidecar was touched: most calls carry media files alone.
  std::optional<fs::path> cached_dir;
  std::map<std::string, std::vector<fs::path>> by_key;
  for (const auto& p : touched) {
    if (!is_xmp_ext(p)) continue;
    if (!cached_dir) cached_dir = canonical_or_plain(c.dir);
    if (canonical_or_plain(parent_or_dot(p)) != *cached_dir) continue;
    if (auto key = key_of(p)) by_key[*key].push_back(p);
  }
  for (auto& [key, paths] : by_key) {
    std::optional<fs::path> best;
    // The sidecar known so far stays a candidate only if it is still a regular file, as it may
    // just have been moved or deleted.
    if (auto it = c.index.find(key); it != c.index.end() && is_regular_no_follow(it->second)) best = it->second;
    for (const auto& p : paths)
      if (is_regular_no_follow(p)) {
        // Rebuilt under the cached directory's own spelling, since the touched path may reach the
        // same folder by another route. Comparisons and results then match those of a fresh read.
        fs::path in_dir = c.dir / p.filename();
        if (!best || in_dir < *best) best = in_dir;
      }
    if (best) c.index[key] = *best;
    else c.index.erase(key);
  }
  // Not a fresh load of the counter: if another thread has raised it meanwhile, the cache must
  // stay stale.
  c.generation = before + 1;
}

}  // namespace vyx::sidecars
