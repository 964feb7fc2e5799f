// Content that arrives from outside (a download, dropped bytes) on its way into a library folder:
// it is written to a hidden temporary beside its destination (a dot name, which no scan indexes)
// and only a complete file is moved to a free name, never replacing one that exists. A file
// that is not placed is removed when the object goes, so a failed or refused transfer leaves
// nothing in the user's folder.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/fd.hpp"

namespace vyx::paste {

class IncomingFile {
 public:
  // Creates the temporary in `folder`, which must be an absolute path. Errors: the system's text.
  static Result<IncomingFile> create(const std::filesystem::path& folder);

  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  ~IncomingFile();

  // Errors: the system's text.
  Status append(std::string_view bytes);
  // Flushes and closes the file; nothing can be appended afterwards.
  Status finish();

  // The first bytes written (enough for every magic-number test).
  const std::string& head() const { return head_; }
  std::size_t size() const { return size_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Moves the finished file to `wanted`, or to the next free "{stem}({n}).{ext}" when a file
  // is there (also one that appears meanwhile), and answers where it went. Errors: the
  // system's text; the temporary then stays to be removed with the object.
  Result<std::filesystem::path> place(const std::filesystem::path& wanted);

 private:
  IncomingFile(std::filesystem::path temp, platform::UniqueFd fd) : temp_(std::move(temp)), fd_(std::move(fd)) {}

  std::filesystem::path temp_;
  platform::UniqueFd fd_;
  std::string head_;
  std::size_t size_ = 0;
  bool placed_ = false;
};

}  // namespace vyx::paste
