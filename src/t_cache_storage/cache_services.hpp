// Small services of the thumbnail cache that other areas call: deleting a folder tree of the
// cache, and the record of thumbnail regenerations still running (a storage move must not start
// while one runs, since it would write into the library being moved).
#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/error.hpp"

namespace vyx::cache {

// Deletes the folder with everything in it; a folder that does not exist is no failure. Links
// inside are removed, never followed. Other failures answer the system's text.
Status remove_dir_tree_if_present(const std::filesystem::path& dir);

// Keys of scheduled regenerations that have not ended. The thumbnail code adds a key before it
// starts a background regeneration and removes it when that ends.
class PendingRegenerations {
 public:
  // False when the key was there already.
  bool add(const std::string& key);
  void remove(const std::string& key);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

PendingRegenerations& pending_thumbnail_regenerations();

}  // namespace vyx::cache
