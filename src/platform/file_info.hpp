// What the file system says about one entry: kind, size, times and identity, read with statx so
// that the creation time comes along where the file system keeps one.
//
// File identity is (st_dev, st_ino). `identity_value` mixes the pair into one 64-bit value, the
// number the library stores as a file's or folder's `inode`; entries of one device get distinct
// values (inode numbers below 2^63), and a value stays the same across renames on the device.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/sys_error.hpp"

namespace vyx::platform {

using FileTime = std::chrono::system_clock::time_point;  // nanosecond resolution

enum class EntryKind { regular, directory, symlink, other };

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStat {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;                 // st_mode permission bits and type
  FileTime modified{};
  FileTime accessed{};
  std::optional<FileTime> created;        // absent where the file system has no birth time
  FileIdentity identity;
};

enum class Follow { links, no_links };

// statx of `path`. Follow::no_links describes a link itself (the entry), Follow::links its target.
SysResult<FileStat> stat_path(const std::filesystem::path& path, Follow follow = Follow::links);
// The same for an open descriptor.
SysResult<FileStat> stat_fd(int fd);

// (device, inode) of the path, links followed.
SysResult<FileIdentity> file_identity(const std::filesystem::path& path);
// The pair mixed into one non-negative 64-bit value (fits SQLite's INTEGER).
std::int64_t identity_value(const FileIdentity& id);

// Creation (birth) time, links followed; nullopt when the file system does not keep one.
SysResult<std::optional<FileTime>> creation_time(const std::filesystem::path& path);

}  // namespace vyx::platform
