// Directory listings for the file operations, Apple sidecars by name, reading a sidecar's text,
// and path keys.
#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <unistd.h>

#include "metadata/files/sidecars.hpp"
#include "metadata/packets/packets.hpp"
#include "platform/fd.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::sidecars {
namespace {

std::string lower_text(const fs::path& p) { return utils::ascii_lower(utils::path_text(p)); }

// The directory's entries by lower-cased name, listed once per cache.
std::map<std::string, fs::path>& listed(DirIndexCache& cache, const fs::path& dir) {
  // A directory is read once and then answered from the cache, even if it changes on disk. One
  // that cannot be listed is kept as an empty map and is not tried again.
  auto [it, inserted] = cache.try_emplace(dir);
  if (inserted) {
    std::error_code ec;
    for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec))
      it->second.emplace(lower_text(d->path().filename()), d->path());
  }
  return it->second;
}

}  // namespace

// A link to a directory gives none, because links are not followed here.
std::optional<DirIdentity> dir_identity(const fs::path& dir) {
  auto st = platform::stat_path(dir, platform::Follow::no_links);
  if (!st || st->kind != platform::EntryKind::directory) return std::nullopt;
  return DirIdentity{st->modified, st->created};
}

Result<DirIndex> index_sidecar_directory(const fs::path& dir) {
  DirIndex out;
  // Taken before the listing, so a change made during it cannot hide behind a newer time stamp.
  out.identity = dir_identity(dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A missing directory simply has no sidecars; other errors are reported.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return failf("Cannot inspect XMP directory '{}': {}", utils::path_text(dir), ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return failf("Cannot inspect XMP directory '{}': {}", utils::path_text(dir), ec.message());
    std::error_code e2;
    // Real directories are left out, while a link to one stays in the index as an ordinary entry.
    if (it->is_directory(e2) && !it->is_symlink(e2)) continue;
    const fs::path& p = it->path();
    std::string ext = p.extension().native();
    std::string name = utils::path_text(p.filename());
    if (utils::ascii_iequals(ext, ".xmp")) {
      // The key is the name without its last four characters, with its case kept: "IMG.jpg.xmp" is
      // filed under "IMG.jpg" and "IMG.xmp" under "IMG".
      out.xmp_by_stem.emplace(name.substr(0, name.size() - 4), p);
    } else if (utils::ascii_iequals(ext, ".aae")) {
      out.aae_by_name.emplace(utils::ascii_lower(name), p);
    } else {
      // Filed under both the full name and the stem, so a sidecar of either form leads back to its
      // media file.
      out.files_by_key.emplace(name, p);
      std::string stem = utils::path_text(p.stem());
      if (stem != name) out.files_by_key.emplace(stem, p);
    }
  }
  return out;
}

// Sidecars named after the full file name come before those named after the stem. For media
// without an extension the two keys are equal, and the search in the result keeps each path from
// appearing twice.
std::vector<fs::path> sidecars_for_stem(const DirIndex& listing, const fs::path& media) {
  std::vector<fs::path> out;
  for (const std::string& key : {utils::path_text(media.filename()), utils::path_text(media.stem())}) {
    auto [b, e] = listing.xmp_by_stem.equal_range(key);
    for (auto it = b; it != e; ++it)
      if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<fs::path> find_sidecar_companions(DirIndexCache& cache, const fs::path& media) {
  auto& names = listed(cache, parent_or_dot(media));
  std::string n = lower_text(media.filename()), s = lower_text(media.stem());
  std::vector<fs::path> out;
  // The names are keyed lower-cased, so a stem's Apple sidecar is the one key "<stem>.aae":
  // looked up, not searched for among every entry of the folder.
  auto collect = [&](const std::string& stem) {
    if (auto it = names.find(stem + ".aae"); it != names.end()) out.push_back(it->second);
  };
  collect(s);
  // Without an extension both keys are the same and the sidecar would be listed twice.
  if (n != s) collect(n);
  return out;
}

// Adds paths to directories that are already listed, so the cache knows them without a new read.
// Directories not listed yet are passed over, as their first listing reads the disk anyway. An
// entry already present is kept.
void find_import_sidecars(DirIndexCache& cache, const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    auto it = cache.find(parent_or_dot(p));
    if (it == cache.end()) continue;
    it->second.try_emplace(lower_text(p.filename()), p);
  }
}

Result<std::string> read_xmp_sidecar_text(const fs::path& sidecar) {
  // Tested before the file is opened, so a file held only in the cloud is not read.
  if (utils::is_cloud_only_path(sidecar)) return failf("Skipping cloud-only XMP sidecar '{}'", utils::path_text(sidecar));
  VYX_TRY(std::string bytes, read_sidecar_bytes(sidecar));
  // The reader stops at the limit, so this size means "at least the limit". A file of exactly that
  // size is refused too.
  if (bytes.size() == kSidecarReadLimit) return fail("XMP exceeds 16 MiB size limit");
  auto text = packets::decode_xmp_bytes(bytes);
  if (!text) return fail("Invalid or oversized XMP text encoding");
  return std::move(*text);
}

Result<std::string> read_sidecar_bytes(const fs::path& sidecar) {
  platform::UniqueFd fd(::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  std::string bytes;
  std::size_t got = 0;
  for (;;) {
    // The buffer grows only when full, from 64 KiB to 192 and then 448 KiB, up to the limit. Each
    // read therefore has room for at least one byte, and a result of 0 can only mean the end of
    // the file.
    if (got == bytes.size()) {
      if (got == kSidecarReadLimit) break;
      bytes.resize(std::min(kSidecarReadLimit, bytes.size() * 2 + 64 * 1024));
    }
    auto n = platform::read_some(fd.get(), bytes.data() + got, bytes.size() - got);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  // Cuts off the part of the buffer that was never filled.
  bytes.resize(got);
  return bytes;
}

// Only the parent is resolved, so two spellings of a folder give one key, while a link keeps its
// own name and the file need not exist. If the parent cannot be resolved it is used as given.
std::string path_key(const fs::path& path) {
  std::error_code ec;
  fs::path parent = parent_or_dot(path);
  fs::path canon = fs::canonical(parent, ec);
  return utils::path_text((ec ? parent : canon) / path.filename());
}

}  // namespace vyx::sidecars
