/*
 * Keeps the latest finished RAW previews in one process-wide queue under a mutex, oldest first.
 * Exact lookups serve the RAW route, looser ones by path serve memory-only requests.
 */
#include "t_protocol/recent_raw_previews.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace vyx::protocol {

namespace {

struct Recent {
  std::mutex mutex;
  std::deque<RecentRawPreview> entries;  // oldest first
};

Recent& recent() {
  static Recent r;
  return r;
}

bool same_key(const RecentRawPreview& e, const std::string& path, const image::RawDisplayOptions& o, bool full) {
  return e.path == path && e.options == o && e.full_size == full;
}

}  // namespace

// The shared pointer keeps the preview alive after its entry is pushed out.
std::shared_ptr<const RawPreviewImage> find_recent_raw_preview(const std::string& path,
                                                              const image::RawDisplayOptions& options, bool full_size) {
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.entries)
    if (same_key(e, path, options, full_size)) return e.preview;
  return nullptr;
}

void remember_raw_preview(RecentRawPreview entry) {
  if (!entry.preview) return;
  // An embedded picture that stood in for a rendered one is not kept, so memory does not offer it
  // as the rendered answer.
  if (entry.options.mode == image::RawPreviewMode::rendered && entry.preview->source == "embedded") return;
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  // Removing the old entry first avoids duplicates and moves the key to the newest end.
  std::erase_if(r.entries, [&](const RecentRawPreview& e) {
    return same_key(e, entry.path, entry.options, entry.full_size);
  });
  r.entries.push_back(std::move(entry));
  while (r.entries.size() > kRecentRawPreviewLimit) r.entries.pop_front();
}

// Size class is ignored. If the path was stored with options A, then B, asking for A gives A,
// while asking for C gives B, the newest.
std::optional<Bytes> recent_raw_preview_bytes(const std::string& path, const image::RawDisplayOptions& options) {
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  const RecentRawPreview* any = nullptr;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    if (it->path != path) continue;
    if (it->options == options) return it->preview->bytes;
    if (!any) any = &*it;
  }
  if (any) return any->preview->bytes;
  return std::nullopt;
}

// The mutex is held during the visit, so the visitor must not call back into these functions.
void visit_recent_raw_previews(const std::function<bool(const RecentRawPreview&)>& visit) {
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (visit(*it)) return;
}

void clear_recent_raw_previews() {
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
}

std::vector<std::string> recent_raw_preview_paths() {
  auto& r = recent();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.path);
  return out;
}

}  // namespace vyx::protocol
