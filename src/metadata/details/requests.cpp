/*
 * Keeps one shared cancel flag per request identifier. Requests and cancels both go through the
 * gate, so whichever comes first makes the flag and the other finds it. Entries leave by release
 * or by the sweep, which runs only when the gate is called.
 */
#include "metadata/details/requests.hpp"

namespace vyx::metadata {

Result<RequestHandle> MetadataRequestRegistry::gate(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestTokenBytes) return fail(std::string(kInvalidRequestToken));
  std::lock_guard lock(mutex_);
  const auto now = clock_->steady_now();
  // Only the registry holds a swept entry: no request runs under it and no cancel is under way.
  std::erase_if(entries_, [&](const auto& e) {
    return now - e.second.made >= kRequestSweepAge && e.second.state.use_count() == 1;
  });
  auto it = entries_.find(id);
  if (it != entries_.end()) return it->second.state;
  // Known identifiers were answered above, so only new ones are refused. With 1023 entries one
  // more is added, making 1024; the next is turned away.
  if (entries_.size() > kMaxLiveRequests) return fail(std::string(kTooManyRequests));
  auto state = std::make_shared<RequestState>();
  entries_.emplace(std::string(id), Entry{state, now});
  return state;
}

void MetadataRequestRegistry::release(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
}

Status MetadataRequestRegistry::cancel(const std::vector<std::string>& ids) {
  if (ids.size() > kMaxCancelTokens) return fail(std::string(kTooManyCancelTokens));
  for (const auto& id : ids) {
    // Flags set before a refusal stay set.
    VYX_TRY(RequestHandle state, gate(id));
    state->cancelled = true;
  }
  return ok();
}

std::size_t MetadataRequestRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

MetadataRequestRegistry& metadata_requests() {
  static MetadataRequestRegistry registry;
  return registry;
}

}  // namespace vyx::metadata
