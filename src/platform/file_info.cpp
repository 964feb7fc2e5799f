/*
 * Turns one statx call, by path or by open descriptor, into a FileStat. Both ways meet in
 * do_statx, and from_statx translates the raw fields; the identity and creation-time helpers pick
 * one field of that result.
 */
#include "platform/file_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vyx::platform {

namespace {

FileTime to_time(const statx_timestamp& t) {
  // Nanoseconds count forward even before 1970: -1 s with 500000000 ns is half a second before the
  // epoch, which the plain sum gives.
  return FileTime{std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec})};
}

FileStat from_statx(const struct statx& sx) {
  FileStat s;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFREG: s.kind = EntryKind::regular; break;
    case S_IFDIR: s.kind = EntryKind::directory; break;
    case S_IFLNK: s.kind = EntryKind::symlink; break;
    default: s.kind = EntryKind::other; break;
  }
  s.size = sx.stx_size;
  s.mode = sx.stx_mode;
  s.modified = to_time(sx.stx_mtime);
  s.accessed = to_time(sx.stx_atime);
  // The kernel leaves this bit out when it has no birth time to report, and `created` then stays
  // empty.
  if (sx.stx_mask & STATX_BTIME) s.created = to_time(sx.stx_btime);
  s.identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  s.identity.inode = sx.stx_ino;
  return s;
}

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

SysResult<FileStat> do_statx(int dirfd, const char* path, int flags) {
  struct statx sx{};
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, kMask, &sx) != 0)
    return std::unexpected(last_sys_error());
  return from_statx(sx);
}

// Every step can be reversed (adding a constant, XOR with a right shift, an odd multiplier), so
// two different devices never mix to the same number.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

SysResult<FileStat> stat_path(const std::filesystem::path& path, Follow follow) {
  if (path.empty()) return sys_fail(ENOENT);
  return do_statx(AT_FDCWD, path.c_str(), follow == Follow::links ? 0 : AT_SYMLINK_NOFOLLOW);
}

// With AT_EMPTY_PATH and an empty name, statx describes the descriptor itself instead of looking
// up a name below it.
SysResult<FileStat> stat_fd(int fd) { return do_statx(fd, "", AT_EMPTY_PATH); }

SysResult<FileIdentity> file_identity(const std::filesystem::path& path) {
  auto s = stat_path(path, Follow::links);
  if (!s) return std::unexpected(s.error());
  return s->identity;
}

std::int64_t identity_value(const FileIdentity& id) {
  // XOR with a per-device constant keeps inodes of one device distinct; the top bit is cleared
  // so the value stays a non-negative SQLite integer.
  return static_cast<std::int64_t>((id.inode ^ splitmix64(id.device)) & 0x7FFF'FFFF'FFFF'FFFFull);
}

SysResult<std::optional<FileTime>> creation_time(const std::filesystem::path& path) {
  auto s = stat_path(path, Follow::links);
  if (!s) return std::unexpected(s.error());
  return s->created;
}

}  // namespace vyx::platform
