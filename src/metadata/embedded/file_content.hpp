// A media file's bytes for the metadata readers: mapped read-only through the guarded mapping
// (a file cut short under it reads as zeros and is marked), or read whole when it is small or
// mapping fails. The read hook of read_hooks.hpp runs once the bytes are there.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/file_info.hpp"
#include "platform/guarded_map.hpp"

namespace vyx::metadata {

// "{path}:{modification time in ns}:{size}": a file version (any edit changes it).
std::string file_version_key(const std::filesystem::path& path, const platform::FileStat& st);

class FileContent {
 public:
  // `before` is the open file's own status (its size is what is mapped or read).
  static Result<FileContent> load(int fd, const platform::FileStat& before, const std::filesystem::path& path);

  std::string_view bytes() const { return mapping_ ? mapping_->bytes() : std::string_view(whole_); }
  // Whether the file shrank under the mapping while it was read.
  bool truncated() const { return mapping_ && mapping_->truncated(); }

 private:
  std::string whole_;
  std::optional<platform::GuardedMapping> mapping_;
};

}  // namespace vyx::metadata
