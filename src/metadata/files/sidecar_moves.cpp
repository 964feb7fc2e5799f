#include "metadata/files/sidecar_moves.hpp"

#include <unistd.h>

#include <cstdio>
#include <set>

#include "t_utils/text.hpp"

namespace vyx::sidecars {

Status rename_no_replace(const fs::path& from, const fs::path& to, const platform::FileSteps& steps) {
  if (auto s = steps.rename(from, to); !s) return fail(s.error());
  return ok();
}

Status copy_to_new_file(const fs::path& from, const fs::path& to, const platform::FileSteps& steps) {
  // `to` is the journal's hidden temporary name: the copy is written there directly.
  auto copied = steps.copy_new(from, to, false, to);
  if (!copied) {
    if (copied.error().path == to)
      return failf("Cannot create XMP '{}': {}", utils::path_text(to), copied.error().text);
    return fail(copied.error());
  }
  return ok();
}

Status move_no_replace(const fs::path& from, const fs::path& to, const platform::FileSteps& steps) {
  if (auto s = steps.move(from, to); !s) return fail(s.error());
  return ok();
}

void list_xmp_aae_in_dir(DirListingCache& cache, const std::vector<fs::path>& touched) {
  // Each folder listed once: a batch touches thousands of sidecars in a few folders, and a
  // listing a sidecar made the finish of a large rename or move quadratic.
  std::set<fs::path> listed;
  for (const auto& p : touched) {
    std::string ext = p.extension().native();
    if (!utils::ascii_iequals(ext, ".xmp") && !utils::ascii_iequals(ext, ".aae")) continue;
    fs::path dir = parent_or_dot(p);
    if (!listed.insert(dir).second) continue;
    auto it = cache.find(dir);
    if (it == cache.end()) continue;
    if (auto listing = index_sidecar_directory(dir)) it->second = std::move(*listing);
    else cache.erase(it);
  }
}

void finish_xmp_journal(XmpMoveJournal& journal, DirListingCache* shared) {
  journal.finished = true;
  if (journal.committed) remove_unused_copied_sources(journal, shared);
  if (journal.committed && shared) list_xmp_aae_in_dir(*shared, journal.touched);
  invalidate_sidecar_dir_cache(journal.touched);
}

void remove_unused_copied_sources(XmpMoveJournal& journal, DirListingCache* shared) {
  DirListingCache local;
  DirListingCache& cache = shared ? *shared : local;
  for (const auto& e : journal.entries) {
    if (!e.copied || !e.remove_source) continue;
    fs::path dir = parent_or_dot(e.source);
    auto it = cache.find(dir);
    if (it == cache.end()) {
      auto listing = index_sidecar_directory(dir);
      if (!listing) continue;
      it = cache.emplace(dir, std::move(*listing)).first;
    }
    auto st = platform::stat_path(e.source, platform::Follow::no_links);
    if (!st) continue;
    std::string name = utils::path_text(e.source.filename());
    std::string key = name.size() >= 4 ? name.substr(0, name.size() - 4) : name;
    if (it->second.files_by_key.count(key)) continue;  // a media file still uses it
    if (st->kind != platform::EntryKind::regular) continue;
    if (st->size != e.size) continue;
    if (e.modified ? st->modified != *e.modified : true) {
      // A missing recorded time matches only a missing time, and stat always gives one.
      continue;
    }
    if (::unlink(e.source.c_str()) != 0) {
      std::fprintf(stderr, "Could not clean moved XMP '%s': %s\n", utils::path_text(e.source).c_str(),
                   platform::last_sys_error().message.c_str());
      continue;
    }
    journal.touched.push_back(e.source);
  }
}

void clean_moved_xmp_with(XmpMoveJournal& journal, DirListingCache& shared) {
  list_xmp_aae_in_dir(shared, journal.touched);
  finish_xmp_journal(journal, &shared);
}

}  // namespace vyx::sidecars
