// Cloud placeholders: files whose content lives with a sync client and is not on the local
// disk. Linux file systems have no such attribute, so the provider in use answers "not
// online-only" for every readable path. Readers of file content still go through this test, so
// that a provider for a sync client (or the test fake) makes them refuse such files.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "platform/sys_error.hpp"

namespace vyx::platform {

class CloudPlaceholders {
 public:
  virtual ~CloudPlaceholders() = default;
  // Whether `path` (links followed) is online-only; an error when its attributes cannot be
  // read.
  virtual SysResult<bool> is_online_only(const std::filesystem::path& path) const = 0;
};

// The Linux answer: false for every path whose attributes can be read.
class LocalOnlyPlaceholders final : public CloudPlaceholders {
 public:
  SysResult<bool> is_online_only(const std::filesystem::path& path) const override;
};

// Test fake: the paths marked online-only answer true (they must still exist); others as Linux.
class FakeCloudPlaceholders final : public CloudPlaceholders {
 public:
  void mark(const std::filesystem::path& path);
  SysResult<bool> is_online_only(const std::filesystem::path& path) const override;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> online_only_;
};

// The process-wide provider (LocalOnlyPlaceholders unless replaced).
std::shared_ptr<const CloudPlaceholders> cloud_placeholders();

// Replaces the provider for the lifetime of the object (tests), then puts the old one back.
class ScopedCloudPlaceholders {
 public:
  explicit ScopedCloudPlaceholders(std::shared_ptr<const CloudPlaceholders> provider);
  ~ScopedCloudPlaceholders();
  ScopedCloudPlaceholders(const ScopedCloudPlaceholders&) = delete;
  ScopedCloudPlaceholders& operator=(const ScopedCloudPlaceholders&) = delete;

 private:
  std::shared_ptr<const CloudPlaceholders> previous_;
};

}  // namespace vyx::platform
