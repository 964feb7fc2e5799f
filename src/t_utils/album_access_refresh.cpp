#include "t_utils/album_access_refresh.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace vyx::utils {

bool check_directory_access(const std::filesystem::path& dir) {
  struct stat entry {};
  struct stat target {};
  // The path itself must not be a link (an album root that is a link could lead anywhere), and
  // what it names must be a directory.
  if (::lstat(dir.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode)) return false;
  if (::stat(dir.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return false;
  errno = 0;
  // A null entry with errno set is a listing error; with errno 0 the folder is merely empty.
  if (::readdir(listing.get()) == nullptr && errno != 0) return false;
  return true;
}

}  // namespace vyx::utils
