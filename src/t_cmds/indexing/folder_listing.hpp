// One level of a folder as the folder syncs read it: visible entries only (dot names are hidden
// on Linux), each marked as a file or as a folder or link, which no sync follows. Names that are
// not valid UTF-8 are skipped with a line on standard error, since such a path could not be
// opened again from its stored text.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::indexing {

struct ListedEntry {
  std::filesystem::path path;
  std::string name;
  bool is_folder = false;  // a folder that is not a link
  bool is_link = false;
};

// A listing error, or an error reading one entry, is the answer.
Result<std::vector<ListedEntry>> list_visible_entries(const std::string& folder_path);

// Whether the path is missing (ENOENT or ENOTDIR), as opposed to unreadable.
bool is_missing_path(const std::string& path);

// A hook that tests set to act at one point of a sync (change the disk, switch the library).
template <class... Args>
class TestHook {
 public:
  void set(std::function<void(Args...)> fn) {
    std::lock_guard g(mutex_);
    fn_ = std::move(fn);
  }
  void operator()(Args... args) {
    std::function<void(Args...)> fn;
    {
      std::lock_guard g(mutex_);
      fn = fn_;
    }
    if (fn) fn(args...);
  }

 private:
  std::mutex mutex_;
  std::function<void(Args...)> fn_;
};

}  // namespace vyx::indexing
