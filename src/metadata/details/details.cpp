// metadata_details_blocking: the cache's mutex is held only to find, order and evict entries;
// an entry's own mutex is held for the whole read of its file version.
#include "metadata/details/details.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>

#include "metadata/embedded/file_content.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "metadata/files/sidecars.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "platform/fd.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

// A sidecar's parsed rows, kept inside the entry of the file it belongs to. `key` names the
// sidecar version they came from, `refresh_key` the request group that had them read.
struct SidecarPart {
  std::string key;
  std::optional<std::string> refresh_key;
  DetailRows rows;
};

// The rows of one file version. A request holds the mutex through its read, so a second one for
// the same version waits and then finds `loaded` set. A failed read of the file leaves the fields
// untouched, so rows loaded earlier survive it.
struct DetailsEntry {
  std::mutex mutex;
  bool loaded = false;
  DetailRows embedded;
  std::optional<std::string> refresh_key;
  std::optional<SidecarPart> sidecar;
  std::size_t size = 0;  // value text of the rows above
};

using EntryHandle = std::shared_ptr<DetailsEntry>;

struct DetailsCache {
  std::mutex mutex;
  std::list<std::pair<std::string, EntryHandle>> entries;  // least recently used first
};

DetailsCache& cache() {
  static DetailsCache c;
  return c;
}

// Counts the bytes of values only; keys, sources and container overhead stay outside the budget.
std::size_t text_size(const DetailRows& rows) {
  std::size_t n = 0;
  for (const auto& [key, value] : rows)
    for (const auto& v : value.values) n += v.size();
  return n;
}

// Must follow each change to the rows, because eviction trusts the stored size.
void update_size(DetailsEntry& e) { e.size = text_size(e.embedded) + (e.sidecar ? text_size(e.sidecar->rows) : 0); }

// The entry of a file version, moved to the end of the list (made when new).
EntryHandle use_entry(const std::string& key) {
  DetailsCache& c = cache();
  std::lock_guard lock(c.mutex);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
    if (it->first == key) {
      // Splicing relinks the node without copying it. The handle is then copied under the cache's
      // mutex, which marks the entry as held before its own mutex is taken, so eviction cannot
      // drop it in between.
      c.entries.splice(c.entries.end(), c.entries, it);
      return c.entries.back().second;
    }
  c.entries.emplace_back(key, std::make_shared<DetailsEntry>());
  return c.entries.back().second;
}

// Only the cache holds an entry that no request holds.
bool held(const EntryHandle& e) { return e.use_count() > 1; }

// Entry mutexes are taken here under the cache's mutex. That cannot deadlock with a request, which
// has let go of the cache's mutex before it locks its entry.
void evict() {
  DetailsCache& c = cache();
  std::lock_guard lock(c.mutex);
  std::size_t total = 0;
  for (const auto& [key, e] : c.entries)
    if (!held(e)) {
      std::lock_guard entry_lock(e->mutex);
      total += e->size;
    }
  // Goes from the least recently used end and stops once both limits are met. With 18 small
  // entries and the first one held, the second and third are erased and 16 remain. If all are held
  // the cache stays over its limits until a later request ends.
  for (auto it = c.entries.begin(); it != c.entries.end() && (c.entries.size() > kDetailsCacheEntries || total > kDetailsCacheBytes);) {
    if (held(it->second)) {
      ++it;
      continue;
    }
    std::size_t size;
    {
      std::lock_guard entry_lock(it->second->mutex);
      size = it->second->size;
    }
    // An entry that was held during the sum above may be idle by now, so its size may not be in
    // `total`. The minimum keeps the unsigned subtraction from wrapping.
    total -= std::min(total, size);
    it = c.entries.erase(it);
  }
}

// Evicts when the request is done with its entry, whatever the outcome.
struct EvictWhenDone {
  ~EvictWhenDone() { evict(); }
};

// A forced request reads again unless the stored rows were read under its own refresh key. Rows
// stored under "a" are read again for a forced "b" and stored under "b", so the next forced "b"
// reuses them. Force without a key reads again each time.
bool wants_reload(bool present, const std::optional<std::string>& stored, const DetailsRequest& r) {
  return !present || (r.force && (!r.refresh_key || r.refresh_key != stored));
}

bool same_version(const platform::FileStat& a, const platform::FileStat& b) {
  return a.size == b.size && a.modified == b.modified;
}

Status reload_embedded(DetailsEntry& e, const DetailsRequest& r, const platform::FileStat& first) {
  platform::UniqueFd fd(::open(r.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  VYX_TRY(platform::FileStat opened, platform::stat_fd(fd.get()));
  VYX_TRY(FileContent content, FileContent::load(fd.get(), opened, r.path));
  VYX_TRY(TagRecords tags, read_metadata_tags(content.bytes(), metadata_options_tls()));
  DetailRows rows = collect_tag_values(tags, RowMode::details);
  // Goes after the tag rows, since a packet's row replaces a tag's row of the same key.
  merge_embedded_packet_rows(rows, packets::find_embedded_xmp(content.bytes(), &tags));
  finish_detail_values(rows);
  // Looks at the path again, not the descriptor, so a file put in place of the opened one is
  // compared too. `first` is the state the cache key was made from; a different size or time means
  // the rows do not belong under that key.
  auto after = platform::stat_path(r.path, platform::Follow::links);
  if (content.truncated() || !after || !same_version(first, *after)) return fail(std::string(kOriginalChanged));
  e.embedded = std::move(rows);
  e.loaded = true;
  e.refresh_key = r.refresh_key;
  // The sidecar is read afresh at the next merge, so its older rows are not laid over newly read
  // ones.
  e.sidecar.reset();
  update_size(e);
  return ok();
}

// The sidecar's rows over `rows` (read again unless the stored part is of the same version).
Status merge_sidecar(DetailsEntry& e, const DetailsRequest& r, DetailRows& rows) {
  auto sidecar = sidecars::resolve_xmp_sidecar(r.path);
  if (!sidecar) return ok();
  VYX_TRY(platform::FileStat st, platform::stat_path(*sidecar, platform::Follow::links));
  // Such a sidecar is passed over without an error, and the file's own rows still reach the
  // caller.
  if (utils::is_cloud_only_path(*sidecar)) return ok();
  const std::string key = file_version_key(*sidecar, st);
  // A changed sidecar has another key, so its stored part counts as absent even without `force`.
  const bool present = e.sidecar && e.sidecar->key == key;
  if (wants_reload(present, present ? e.sidecar->refresh_key : std::nullopt, r)) {
    // This panel reads sidecars as UTF-8 only (the import also takes UTF-16 and UTF-32).
    VYX_TRY(std::string bytes, sidecars::read_sidecar_bytes(*sidecar));
    // Reaching the limit is enough to be refused, even for a sidecar of exactly that size.
    if (bytes.size() == sidecars::kSidecarReadLimit) return fail(std::string(kDetailsSidecarTooLarge));
    if (!utils::is_valid_utf8(bytes)) return fail(std::string(kSidecarNotUtf8));
    VYX_TRY(DetailRows sidecar_rows, sidecar_detail_values(bytes));
    e.sidecar = SidecarPart{key, r.refresh_key, std::move(sidecar_rows)};
    update_size(e);
  }
  for (const auto& [k, v] : e.sidecar->rows) rows.insert_or_assign(k, v);
  return ok();
}

std::optional<std::uint8_t> section_code(std::string_view section) {
  if (section == "source") return xmp::kSectionSource;
  if (section == "capture") return xmp::kSectionCapture;
  if (section == "location") return xmp::kSectionLocation;
  return std::nullopt;
}

}  // namespace

// The checks that can refuse a request come before the cache is touched, so a cancelled request or
// an unknown section makes no entry.
Result<DetailRows> metadata_details_blocking(const DetailsRequest& r, const RequestState& state) {
  if (state.cancelled) return fail(ErrorCode::cancelled, std::string(kRequestCancelled));
  const auto section = section_code(r.section);
  if (!section) return fail(std::string(kUnknownSection));
  VYX_TRY(platform::FileStat st, platform::stat_path(r.path, platform::Follow::links));
  if (utils::is_cloud_only_path(r.path)) return fail(std::string(kOriginalNotLocal));

  EvictWhenDone evict_after;  // destroyed after the handle below is dropped
  EntryHandle entry = use_entry(file_version_key(r.path, st));
  std::lock_guard lock(entry->mutex);
  // Checked again because the wait for the entry's mutex can last as long as another request's
  // whole read.
  if (state.cancelled) return fail(ErrorCode::cancelled, std::string(kRequestCancelled));
  if (wants_reload(entry->loaded, entry->refresh_key, r)) VYX_TRY_STATUS(reload_embedded(*entry, r, st));
  // A copy, because the sidecar merge and the section filter below must not alter the cached rows
  // that serve the other sections.
  DetailRows rows = entry->embedded;
  if (*section == xmp::kSectionSource) VYX_TRY_STATUS(merge_sidecar(*entry, r, rows));
  std::erase_if(rows, [&](const auto& row) {
    const xmp::TextField* f = xmp::find_text_field(row.first);
    return !f || f->section != *section;
  });
  return rows;
}

std::vector<std::string> details_cache_keys() {
  DetailsCache& c = cache();
  std::lock_guard lock(c.mutex);
  std::vector<std::string> keys;
  for (const auto& [key, e] : c.entries) keys.push_back(key);
  return keys;
}

void clear_details_cache() {
  DetailsCache& c = cache();
  std::lock_guard lock(c.mutex);
  // A request under way keeps its entry alive through its handle and finishes on it; later
  // requests make a new one.
  c.entries.clear();
}

}  // namespace vyx::metadata
