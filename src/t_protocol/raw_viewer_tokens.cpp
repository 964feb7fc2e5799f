/*
 * Keeps one weak reference per viewer to its newest request's flag; registering a newer request
 * clears the older flag, which the older request reads at its next check.
 */
#include "t_protocol/raw_viewer_tokens.hpp"

#include <map>
#include <mutex>

namespace vyx::protocol {

namespace {

struct Registry {
  std::mutex mutex;
  // Weak, so that an entry expires when its request ends; the next registration sweeps it out.
  std::map<std::string, std::weak_ptr<std::atomic<bool>>, std::less<>> viewers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

RawViewerToken register_raw_viewer_request(const std::string& viewer_id) {
  auto token = std::make_shared<std::atomic<bool>>(true);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.viewers, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = r.viewers[viewer_id];
  // A new viewer's slot is an empty weak pointer, so nothing is cleared.
  if (auto older = slot.lock()) older->store(false);
  slot = token;
  return token;
}

Status supersede_raw_preview(const RawViewerToken& token) {
  if (token && !token->load()) return fail(std::string(kRawPreviewSuperseded));
  return ok();
}

std::size_t raw_viewer_registry_size() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.viewers.size();
}

}  // namespace vyx::protocol
