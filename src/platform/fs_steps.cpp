/*
 * Carries out file operations as named steps: before() can refuse a step with an errno value, and
 * after() is told once it is done. New files are normally built under a temporary name beside the
 * target and then given their real name by publish, which does not replace an existing entry.
 * Operations that can be taken back return an FsUndo, and undo() runs the inverse through the same
 * steps. Failures come back as an FsError with a kind for callers to branch on and the path
 * concerned.
 */
#include "platform/fs_steps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/glib_handles.hpp"
#include "platform/move.hpp"

namespace vyx::platform {

namespace {

std::unexpected<FsError> fs_fail(int e, const fs::path& path) { return std::unexpected(fs_error(e, path)); }

// For failures that no errno describes: the code is 0 and the text is given by the caller.
std::unexpected<FsError> fs_fail_text(FsErrorKind kind, const fs::path& path, std::string text) {
  return std::unexpected(FsError{kind, 0, path, std::move(text)});
}

// One number for seconds and nanoseconds: 2 s and 5 ns give 2000000005. copy_staged records it and
// undo compares it.
std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// GIO's code of a failed trash as the kind callers branch on.
FsErrorKind trash_error_kind(const GErrorPtr& error) {
  // GLib error codes are numbered per domain, so the code means something here only within
  // G_IO_ERROR.
  if (!error || error->domain != G_IO_ERROR) return FsErrorKind::other;
  switch (error->code) {
    case G_IO_ERROR_NOT_SUPPORTED: return FsErrorKind::not_supported;
    case G_IO_ERROR_CANCELLED: return FsErrorKind::cancelled;
    case G_IO_ERROR_PERMISSION_DENIED: return FsErrorKind::permission;
    case G_IO_ERROR_NOT_FOUND: return FsErrorKind::not_found;
    default: return FsErrorKind::other;
  }
}

fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  // A bare name such as "a.txt" has an empty parent, which stands for the current folder.
  return parent.empty() ? fs::path(".") : parent;
}

// Copies up to `limit` bytes from the current offsets (copy_file_range where the kernel can,
// else reads and writes). Returns the bytes copied; fewer than `limit` only at end of file.
SysResult<std::uint64_t> copy_bytes(int in, int out, std::uint64_t limit) {
  std::uint64_t total = 0;
  bool fast = true;
  while (total < limit) {
    // At most 1 GiB per call, which keeps the request within the range of the signed result even
    // when `limit` is UINT64_MAX.
    const std::uint64_t want = std::min<std::uint64_t>(limit - total, std::uint64_t{1} << 30);
    if (fast) {
      // Null offsets make the kernel advance both descriptors' own positions, so a later switch to
      // read and write needs no seek.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return total;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
        fast = false;  // plain reads and writes from where the fast path stopped
        continue;
      }
      return std::unexpected(last_sys_error());
    }
    char buf[1 << 16];
    // `want` also caps the last read, so nothing past `limit` is consumed: with a limit of 70000
    // and 65536 bytes copied, 4464 are asked for.
    auto n = read_some(in, buf, std::min<std::uint64_t>(sizeof buf, want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto w = write_all(out, std::string_view(buf, *n)); !w) return std::unexpected(w.error());
    total += *n;
  }
  return total;
}

// Removes what a failed step created; its own error is of no use to anyone.
void discard(const fs::path& p) { ::unlink(p.c_str()); }

SysResult<std::string> read_link_text(const fs::path& p) {
  std::string text(PATH_MAX, '\0');
  ssize_t n = ::readlink(p.c_str(), text.data(), text.size());
  if (n < 0) return std::unexpected(last_sys_error());
  // readlink does not add a terminating zero; the returned length alone marks the end of the text.
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The names of a folder's entries (without "." and ".."), in listing order.
SysResult<std::vector<std::string>> list_names(DIR* dir) {
  // This function takes over `dir` and closes it on success and on failure, so callers must not
  // close it.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only an error sets errno. It is
  // therefore cleared before each call, and saved below before closedir can change it.
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    errno = 0;
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return std::unexpected(sys_error(e));
  return names;
}

}  // namespace

// UINT64_MAX stands for no limit: the copy runs from the current offsets to the end of `in`.
SysResult<std::uint64_t> copy_fd_contents(int in, int out) { return copy_bytes(in, out, UINT64_MAX); }

FsErrorKind fs_error_kind(int e) {
  switch (e) {
    case EEXIST: return FsErrorKind::exists;
    // ENOTDIR counts as not found, so the ENOTDIR failures that copy_tree and make_dirs raise
    // themselves also reach callers as not_found.
    case ENOENT: case ENOTDIR: return FsErrorKind::not_found;
    case EXDEV: return FsErrorKind::cross_device;
    case ENOSPC: case EDQUOT: return FsErrorKind::no_space;
    case EIO: return FsErrorKind::io;
    case EACCES: case EPERM: case EROFS: return FsErrorKind::permission;
    case ENOTEMPTY: return FsErrorKind::not_empty;
    case ELOOP: return FsErrorKind::is_link;
    case ECANCELED: return FsErrorKind::cancelled;
    default: return FsErrorKind::other;
  }
}

FsError fs_error(int e, fs::path path) {
  return FsError{fs_error_kind(e), e, std::move(path), sys_error(e).message};
}

ErrorCode fs_error_code(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::exists: return ErrorCode::exists;
    case FsErrorKind::not_found: return ErrorCode::not_found;
    case FsErrorKind::cross_device: return ErrorCode::cross_device;
    case FsErrorKind::no_space: return ErrorCode::no_space;
    case FsErrorKind::permission: return ErrorCode::permission;
    case FsErrorKind::cancelled: return ErrorCode::cancelled;
    // These kinds share the general code. Without a default label, compilers that check enum
    // switches can point out a kind added later.
    case FsErrorKind::io: case FsErrorKind::not_empty: case FsErrorKind::is_link: case FsErrorKind::not_supported:
    case FsErrorKind::other: break;
  }
  return ErrorCode::other;
}

FsError::operator Error() const { return Error(fs_error_code(kind), text); }

std::string_view fs_error_kind_name(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::exists: return "exists";
    case FsErrorKind::not_found: return "not_found";
    case FsErrorKind::cross_device: return "cross_device";
    case FsErrorKind::no_space: return "no_space";
    case FsErrorKind::io: return "io";
    case FsErrorKind::permission: return "permission";
    case FsErrorKind::not_empty: return "not_empty";
    case FsErrorKind::is_link: return "is_link";
    case FsErrorKind::cancelled: return "cancelled";
    case FsErrorKind::not_supported: return "not_supported";
    case FsErrorKind::other: break;
  }
  return "other";
}

std::string_view fs_step_name(FsStep step) {
  switch (step) {
    case FsStep::create: return "create";
    case FsStep::write: return "write";
    case FsStep::sync: return "sync";
    case FsStep::rename: return "rename";
    case FsStep::remove: return "remove";
    case FsStep::mkdir: return "mkdir";
    case FsStep::rmdir: return "rmdir";
    case FsStep::trash: return "trash";
    case FsStep::sync_folder: return "sync_folder";
  }
  return "?";
}

std::string random_uuid_v4() {
  unsigned char b[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues behind
  // the bytes already received.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  // Sets the version and variant bits of a version 4 UUID and keeps the other bits random: 0xab in
  // byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

// Staying in the target's folder lets the later rename work within one file system. For "a/b.txt"
// and the tag "copy" the result is "a/.vyx-copy-" followed by the UUID.
fs::path staging_sibling(const fs::path& target, std::string_view tag) {
  return folder_of(target) / fmt::format(".vyx-{}-{}", tag, random_uuid_v4());
}

// Returns 0 or the errno value itself, not -1; a taken name gives EEXIST.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  // These two codes can mean that the flag is not supported; any other is a real failure. EINVAL
  // also comes from moving a folder into itself, and the plain rename below then fails the same
  // way.
  if (e != EINVAL && e != ENOSYS) return e;
  // The file system cannot refuse by itself. link() gives the same guarantee for files and
  // links; a folder gets a check just before the rename.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // For a moment both names lead to the same file. If the old one cannot go, the new one is
    // taken back; errno is saved first because that unlink may change it.
    if (::unlink(from.c_str()) != 0) {
      const int u = errno;
      ::unlink(to.c_str());
      return u;
    }
    return 0;
  }
  // lstat also finds a dangling link, which occupies the name too. The check is needed because
  // rename() would replace an empty folder without an error.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

// Gives a finished entry its final name. On failure `staged` stays where it is: copy_staged and
// move discard their temporary file, but rename passes the source itself, which must survive. A
// taken name is reported against the target, other rename errors against the staged path.
FsStatus FileSteps::publish(const fs::path& staged, const fs::path& target) const {
  if (int e = before(FsStep::rename, target)) return fs_fail(e, target);
  if (plan_.before_publish) plan_.before_publish(target);
  if (int e = rename_noreplace(staged, target)) return fs_fail(e, e == EEXIST ? target : staged);
  after(FsStep::rename, target);
  return {};
}

FsResult<FsUndo> FileSteps::rename(const fs::path& from, const fs::path& to) const {
  if (auto s = publish(from, to); !s) return std::unexpected(s.error());
  return FsUndo::renamed(from, to);
}

FsResult<FsUndo> FileSteps::move(const fs::path& from, const fs::path& to, const fs::path& staging) const {
  int e = before(FsStep::rename, to);
  if (e == 0) {
    if (plan_.before_publish) plan_.before_publish(to);
    e = rename_noreplace(from, to);
    if (e == 0) {
      after(FsStep::rename, to);
      return FsUndo::renamed(from, to);
    }
  }
  // Only EXDEV goes on to the copying route. It may come from before() as well as from the rename,
  // so a step hook can lead here on a single file system.
  if (e != EXDEV) return fs_fail(e, e == EEXIST ? to : from);

  // Another file system: a flushed copy gets the name first and the source goes last, so a
  // crash at any point leaves at least one whole file.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fs_fail(errno, from);
  if (S_ISDIR(st.st_mode)) return fs_fail(EXDEV, from);  // folders cross through copy_tree
  if (S_ISLNK(st.st_mode)) {
    // copy_staged makes this test for regular files; links do not pass through it, so it is made
    // here.
    if (::lstat(to.c_str(), &st) == 0) return fs_fail(EEXIST, to);
    auto text = read_link_text(from);
    if (!text) return fs_fail(text.error().code, from);
    const fs::path staged = staging.empty() ? staging_sibling(to, "move") : staging;
    if (int c = before(FsStep::create, staged)) return fs_fail(c, staged);
    if (::symlink(text->c_str(), staged.c_str()) != 0) return fs_fail(errno, staged);
    after(FsStep::create, staged);
    if (auto s = publish(staged, to); !s) {
      discard(staged);
      return std::unexpected(s.error());
    }
  } else if (auto copied = copy_staged(from, to, staging.empty() ? staging_sibling(to, "move") : staging, true);
             !copied) {
    return std::unexpected(copied.error());
  }
  // The target's folder is synced before the source is unlinked, so that a power cut does not keep
  // the removal and lose the new name. The source is still untouched here, so a refusal only has
  // to discard the copy.
  if (int c = before(FsStep::sync_folder, to); c != 0) {
    discard(to);
    return fs_fail(c, to);
  }
  (void)sync_parent_dir(to);
  after(FsStep::sync_folder, to);
  // A refusal and a failed unlink share one way out. The code is kept in `r` because discarding
  // the copy may change errno.
  int r = before(FsStep::remove, from);
  if (r == 0 && ::unlink(from.c_str()) != 0) r = errno;
  if (r != 0) {
    // The source cannot go: the copy goes instead, so the move did not happen at all.
    discard(to);
    return fs_fail(r, from);
  }
  after(FsStep::remove, from);
  (void)sync_parent_dir(from);
  // The same undo record as for a plain rename: taking it back calls move again, which picks its
  // own route.
  return FsUndo::renamed(from, to);
}

FsResult<FsUndo> FileSteps::copy_new(const fs::path& from, const fs::path& to, bool flush,
                                     const fs::path& staging) const {
  // A caller that passes `to` itself as staging gets a direct write with no rename.
  return copy_staged(from, to, staging.empty() ? staging_sibling(to, "copy") : staging, flush);
}

// Copies one regular file: checks the source, creates `staged`, writes the data, sets mode and
// times, flushes if asked, closes and publishes. Once `staged` has been created, every failure
// removes it again; the source is only read.
FsResult<FsUndo> FileSteps::copy_staged(const fs::path& from, const fs::path& to, const fs::path& staged,
                                        bool flush) const {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fs_fail(errno, from);
  struct stat st {};
  // Type, mode, size and times come from the open descriptor, so they describe the file being read
  // even if its name passes to another one meanwhile.
  if (::fstat(in.get(), &st) != 0) return fs_fail(errno, from);
  if (S_ISDIR(st.st_mode)) return fs_fail(EISDIR, from);
  if (!S_ISREG(st.st_mode))
    return fs_fail_text(FsErrorKind::other, from, fmt::format("Cannot copy special file: {}", from.string()));
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  struct stat existing {};
  // Refuses early, before any data is copied. A name taken later is still caught, by publish or,
  // for a direct write, by O_EXCL.
  if (::lstat(to.c_str(), &existing) == 0) return fs_fail(EEXIST, to);

  const bool direct = staged == to;  // `to` is a hidden temporary itself
  if (int e = before(FsStep::create, staged)) return fs_fail(e, staged);
  // O_EXCL refuses any existing name, links included, so the clean-up below removes only a file
  // created here. The umask may reduce the mode given here; fchmod sets it in full later.
  UniqueFd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return fs_fail(errno, staged);
  after(FsStep::create, staged);
  // `e` is taken by value, so close and unlink cannot change the code that is reported.
  auto fail_removing = [&](int e, const fs::path& where) -> std::unexpected<FsError> {
    out.reset();
    discard(staged);
    return fs_fail(e, where);
  };

  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Half of the data is written before the write step is announced, so a refusal there meets a
  // partly written file. For 5 bytes this copies 2; the second call copies the rest up to end of
  // file, including data appended meanwhile.
  auto first = copy_bytes(in.get(), out.get(), size / 2);
  if (!first) return fail_removing(first.error().code, from);
  if (int e = before(FsStep::write, staged)) return fail_removing(e, staged);
  auto rest = copy_bytes(in.get(), out.get(), UINT64_MAX);
  if (!rest) return fail_removing(rest.error().code, staged);
  after(FsStep::write, staged);
  // Done after the writes, because writing can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail_removing(errno, staged);
  // The times also have to follow the last write, which would set the modification time to now.
  // undo depends on the copy carrying the source's time.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return fail_removing(errno, staged);
  // Syncing before publish keeps the final name from reaching the disk ahead of the content.
  if (flush) {
    if (int e = before(FsStep::sync, staged)) return fail_removing(e, staged);
    if (auto s = sync_fd(out.get()); !s) return fail_removing(s.error().code, staged);
    after(FsStep::sync, staged);
  }
  // `out` is empty after close() whatever the result, so only the file is left to remove.
  if (auto s = out.close(); !s) {
    discard(staged);
    return fs_fail(s.error().code, staged);
  }
  if (!direct)
    if (auto s = publish(staged, to); !s) {
      discard(staged);
      return std::unexpected(s.error());
    }
  // The size is the number of bytes really copied (2 + 3 in the example above), not the size seen
  // at the start.
  return FsUndo::copied(from, to, *first + *rest, mtime_ns_of(st));
}

// Merges the folder `from` into `to`, depth first, creating `to` if needed. An error ends the walk
// at once, and what was copied until then stays in place.
FsStatus FileSteps::copy_tree(const fs::path& from, const fs::path& to, ExistingEntry existing,
                              bool inside_staging) const {
  struct stat st {};
  // lstat makes a link to a folder fail here as well, so the walk does not start through a link.
  if (::lstat(from.c_str(), &st) != 0) return fs_fail(errno, from);
  if (!S_ISDIR(st.st_mode)) return fs_fail(ENOTDIR, from);
  if (auto made = make_dirs(to); !made) return std::unexpected(made.error());
  DIR* dir = ::opendir(from.c_str());
  if (!dir) return fs_fail(errno, from);
  // The listing is read and closed before descending, so a deep tree does not keep a folder open
  // for each level.
  auto names = list_names(dir);
  if (!names) return fs_fail(names.error().code, from);
  for (const auto& name : *names) {
    const fs::path source = from / name, target = to / name;
    struct stat e {};
    if (::lstat(source.c_str(), &e) != 0) return fs_fail(errno, source);
    if (S_ISDIR(e.st_mode)) {
      // Folders merge under either policy, because make_dirs accepts one that is there; `existing`
      // decides only about files and links.
      if (auto s = copy_tree(source, target, existing, inside_staging); !s) return s;
      continue;
    }
    if (!S_ISREG(e.st_mode) && !S_ISLNK(e.st_mode))
      return fs_fail_text(FsErrorKind::other, source, fmt::format("Cannot copy special file: {}", source.string()));
    struct stat there {};
    if (::lstat(target.c_str(), &there) == 0) {
      if (existing == ExistingEntry::keep) continue;
      return fs_fail(EEXIST, target);
    }
    if (S_ISLNK(e.st_mode)) {
      // A link is copied as a link: following it could copy what it points at (the whole
      // system for a link to "/") or never end (a link to an ancestor).
      auto text = read_link_text(source);
      if (!text) return fs_fail(text.error().code, source);
      if (int c = before(FsStep::create, target)) return fs_fail(c, target);
      if (::symlink(text->c_str(), target.c_str()) != 0) return fs_fail(errno, target);
      after(FsStep::create, target);
      continue;
    }
    // Inside a staging tree the files can be written straight to their names, since the tree
    // itself is still temporary. Otherwise the empty path makes copy_new choose a temporary name
    // for each file. Nothing is flushed here.
    if (auto c = copy_new(source, target, false, inside_staging ? target : fs::path()); !c)
      return std::unexpected(c.error());
  }
  return {};
}

FsStatus FileSteps::trash(const fs::path& path) const {
  if (int e = before(FsStep::trash, path)) return fs_fail(e, path);
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GErrorPtr error;
  if (!g_file_trash(file.get(), nullptr, out(error)))
    return fs_fail_text(trash_error_kind(error), path, error_text(error, "Failed to move to trash"));
  // Success from GIO is checked against the disk, so that callers are not told an entry is gone
  // while it is still there.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0)
    return fs_fail_text(FsErrorKind::other, path,
                        fmt::format("Failed to move path to Trash. The path still exists on disk: {}", path.string()));
  after(FsStep::trash, path);
  return {};
}

FsStatus FileSteps::remove_file(const fs::path& path) const {
  if (int e = before(FsStep::remove, path)) return fs_fail(e, path);
  if (::unlink(path.c_str()) != 0) return fs_fail(errno, path);
  after(FsStep::remove, path);
  return {};
}

FsStatus FileSteps::remove_folder(const fs::path& path) const {
  if (int e = before(FsStep::rmdir, path)) return fs_fail(e, path);
  // rmdir refuses a folder that still has entries; undo relies on this to keep files added since.
  if (::rmdir(path.c_str()) != 0) return fs_fail(errno, path);
  after(FsStep::rmdir, path);
  return {};
}

FsStatus FileSteps::remove_tree(const fs::path& path) const {
  // O_NOFOLLOW: a link at `path` is removed itself, never what it points at.
  UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    const int e = errno;
    // A link or a plain file cannot be opened with these flags and gives one of these codes, so
    // the entry itself is unlinked.
    if (e == ELOOP || e == ENOTDIR) return remove_file(path);
    return fs_fail(e, path);
  }
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return fs_fail(errno, path);
  // The root's device goes along through the whole walk, so a file system mounted further down
  // stops it with EXDEV instead of being emptied.
  if (auto s = remove_at(root.get(), path, nullptr, st.st_dev); !s) return s;
  root.reset();
  return remove_folder(path);
}

// Empties the folder open at `dir_fd` (`name` == nullptr) or removes its entry `name`. Every
// entry is reached through its folder's descriptor, so a link put in place of a folder during
// the walk is met as a link (O_NOFOLLOW) and only unlinked.
FsStatus FileSteps::remove_at(int dir_fd, const fs::path& dir_path, const char* name, std::uint64_t device) const {
  if (name) {
    const fs::path path = dir_path / name;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};  // gone already: what was wanted
      return fs_fail(errno, path);
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) return fs_fail(EXDEV, path);  // another file system is mounted here
      UniqueFd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) {
        struct stat opened {};
        if (::fstat(sub.get(), &opened) != 0) return fs_fail(errno, path);
        // Checked again on the opened folder, because the name may have changed hands between
        // fstatat and openat.
        if (opened.st_dev != device) return fs_fail(EXDEV, path);
        if (auto s = remove_at(sub.get(), path, nullptr, device); !s) return s;
        sub.reset();
        if (int e = before(FsStep::rmdir, path)) return fs_fail(e, path);
        if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
          // Swapped for a link while it was emptied: the link goes, not what it points at.
          if (errno != ENOENT && (errno != ENOTDIR || ::unlinkat(dir_fd, name, 0) != 0)) return fs_fail(errno, path);
        }
        after(FsStep::rmdir, path);
        return {};
      }
      if (errno != ELOOP && errno != ENOTDIR) return fs_fail(errno, path);
      // Swapped for a link or a file since the stat: that entry alone goes.
    }
    if (int e = before(FsStep::remove, path)) return fs_fail(e, path);
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return fs_fail(errno, path);
    after(FsStep::remove, path);
    return {};
  }
  // fdopendir takes over its descriptor and list_names closes it, so a duplicate is used and
  // `dir_fd` stays open for removing the entries. If fdopendir fails, the duplicate still has to
  // be closed by hand.
  const int listing = ::dup(dir_fd);
  if (listing < 0) return fs_fail(errno, dir_path);
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    const int e = errno;
    ::close(listing);
    return fs_fail(e, dir_path);
  }
  // All names are collected before the first removal, so the listing does not run over a folder
  // that is changing.
  auto names = list_names(dir);
  if (!names) return fs_fail(names.error().code, dir_path);
  for (const auto& n : *names)
    if (auto s = remove_at(dir_fd, dir_path, n.c_str(), device); !s) return s;
  return {};
}

// Walks up to the nearest existing folder, then creates the missing ones from the outside in. For
// /a/b/c with only /a present, `missing` holds /a/b/c and /a/b, and mkdir runs in reverse order.
// The undo record lists just the folders made here.
FsResult<FsUndo> FileSteps::make_dirs(const fs::path& path) const {
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fs_fail(ENOTDIR, p);
      break;
    }
    if (errno != ENOENT) return fs_fail(errno, p);
    missing.push_back(p);
    // The root is its own parent and would repeat for ever; a relative path ends when its parent
    // becomes empty.
    if (p == p.root_path() || p.parent_path() == p) break;
  }
  FsUndo made;
  made.kind = FsUndo::Kind::remove_folders;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int e = before(FsStep::mkdir, *it);
    if (e == 0 && ::mkdir(it->c_str(), 0755) != 0) e = errno;
    // A folder that appeared meanwhile is accepted but not recorded, so undo leaves it alone.
    // Anything else under that name falls through to the failure below.
    if (e == EEXIST) {
      struct stat st {};
      if (::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // made by someone else meanwhile
    }
    // The folders made so far are removed again, so a failure leaves none of them behind unless
    // one cannot be removed.
    if (e != 0) {
      (void)undo(made);
      return fs_fail(e, *it);
    }
    after(FsStep::mkdir, *it);
    made.folders.push_back(*it);
  }
  return made;
}

FsStatus FileSteps::flush_file(const fs::path& path) const {
  // fsync accepts a read-only descriptor, so no write permission on the file is needed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fs_fail(errno, path);
  if (int e = before(FsStep::sync, path)) return fs_fail(e, path);
  if (auto s = sync_fd(fd.get()); !s) return fs_fail(s.error().code, path);
  after(FsStep::sync, path);
  return {};
}

FsStatus FileSteps::flush_tree(const fs::path& path) const {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fs_fail(errno, path);
  if (int e = before(FsStep::sync, path)) return fs_fail(e, path);
  // syncfs writes out the whole file system that holds `path`, not just the tree: one call instead
  // of an fsync for each file.
  if (::syncfs(fd.get()) != 0) return fs_fail(errno, path);
  after(FsStep::sync, path);
  return {};
}

FsStatus FileSteps::undo(const FsUndo& inverse) const {
  // A move is taken back by a move, so that one that crossed file systems comes back the same way.
  switch (inverse.kind) {
    case FsUndo::Kind::none: return {};
    case FsUndo::Kind::rename_back: {
      // The roles are swapped: `to` is now the source. If the old name has been taken since, this
      // fails with EEXIST and the entry stays at `to`.
      auto back = move(inverse.to, inverse.from);
      if (!back) return std::unexpected(back.error());
      return {};
    }
    case FsUndo::Kind::remove_copy: {
      struct stat st {};
      if (::lstat(inverse.to.c_str(), &st) != 0) {
        // A copy that is already gone leaves nothing to undo.
        if (errno == ENOENT) return {};
        return fs_fail(errno, inverse.to);
      }
      // Only a regular file with the recorded size and modification time counts as the copy that
      // was made; one edited since is kept.
      if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != inverse.size ||
          mtime_ns_of(st) != inverse.mtime_ns)
        return fs_fail_text(FsErrorKind::exists, inverse.to,
                            fmt::format("The copy was changed since it was made: {}", inverse.to.string()));
      return remove_file(inverse.to);
    }
    case FsUndo::Kind::remove_folders:
      // Innermost folders go first, because rmdir needs them empty. One that is already gone is
      // passed over; any other failure stops here and leaves the outer folders.
      for (auto it = inverse.folders.rbegin(); it != inverse.folders.rend(); ++it)
        if (auto s = remove_folder(*it); !s && s.error().kind != FsErrorKind::not_found) return s;
      return {};
  }
  return {};
}

}  // namespace vyx::platform
