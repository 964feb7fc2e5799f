/*
 * Answers whether a path is online-only through one process-wide provider, held in a slot that
 * provider_mutex guards. Both providers stat the path first, so a missing file gives an error and
 * not false. ScopedCloudPlaceholders swaps its provider in and the previous one back, so nested
 * scopes must end in reverse order.
 */
#include "platform/cloud.hpp"

#include "platform/file_info.hpp"

namespace vyx::platform {
namespace fs = std::filesystem;

namespace {

std::mutex provider_mutex;

std::shared_ptr<const CloudPlaceholders>& provider_slot() {
  static std::shared_ptr<const CloudPlaceholders> slot = std::make_shared<LocalOnlyPlaceholders>();
  return slot;
}

std::shared_ptr<const CloudPlaceholders> swap_provider(std::shared_ptr<const CloudPlaceholders> p) {
  std::lock_guard lock(provider_mutex);
  // After the swap `p` holds the old provider, so its last reference is dropped by the caller,
  // outside the lock.
  std::swap(provider_slot(), p);
  return p;
}

}  // namespace

SysResult<bool> LocalOnlyPlaceholders::is_online_only(const fs::path& path) const {
  auto s = stat_path(path, Follow::links);
  if (!s) return std::unexpected(s.error());
  return false;
}

void FakeCloudPlaceholders::mark(const fs::path& path) {
  std::lock_guard lock(mutex_);
  // Normalising makes "/a/./b" and "/a/b" one entry; links are not resolved.
  online_only_.insert(path.lexically_normal());
}

SysResult<bool> FakeCloudPlaceholders::is_online_only(const fs::path& path) const {
  auto s = stat_path(path, Follow::links);
  if (!s) return std::unexpected(s.error());
  std::lock_guard lock(mutex_);
  return online_only_.contains(path.lexically_normal());
}

std::shared_ptr<const CloudPlaceholders> cloud_placeholders() {
  std::lock_guard lock(provider_mutex);
  return provider_slot();
}

ScopedCloudPlaceholders::ScopedCloudPlaceholders(std::shared_ptr<const CloudPlaceholders> provider)
    : previous_(swap_provider(std::move(provider))) {}

ScopedCloudPlaceholders::~ScopedCloudPlaceholders() { swap_provider(std::move(previous_)); }

}  // namespace vyx::platform
