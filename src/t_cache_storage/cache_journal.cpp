/*
 * Writes, parses and checks the record of a cache move, and uses it to finish or undo a move that
 * stopped half-way. Recovery first clears a record that was still being written, then reads the
 * complete one and passes it through check_journal and the link checks before it deletes any tree.
 * Whether the old or the new copies go depends on the other root the caller names. A finish turns
 * failed deletions into warnings, while an undo stops at the first failure and keeps the record.
 */
#include "t_cache_storage/cache_journal.hpp"

#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "core/json.hpp"
#include "platform/sys_error.hpp"
#include "t_cache_storage/cache_paths.hpp"
#include "t_cache_storage/cache_services.hpp"
#include "t_cache_storage/media_formats.hpp"

// Maps the record to its four JSON keys, all required. It has to stand before the first json::dump
// or json::read_text of the record, since a specialization must be declared before it is used.
template <>
struct vyx::json::Record<vyx::cache::MigrationJournal> {
  using T = vyx::cache::MigrationJournal;
  static constexpr std::string_view name = "MigrationJournal";
  static constexpr auto fields = std::make_tuple(required("source", &T::source), required("target", &T::target),
                                                 required("stage", &T::stage), required("trees", &T::trees));
};

namespace vyx::cache {

namespace fs = std::filesystem;

namespace {

std::string journal_sys_text(const std::error_code& ec) { return platform::sys_error(ec.value()).message; }

bool is_hex_run(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The length is tested first, so the fixed positions can be read. The groups have 8, 4, 4, 4 and
// 12 digits and start at 0, 9, 14, 19 and 24.
bool is_hyphenated_uuid(std::string_view s) {
  return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-' &&
         is_hex_run(s.substr(0, 8), 8) && is_hex_run(s.substr(9, 4), 4) && is_hex_run(s.substr(14, 4), 4) &&
         is_hex_run(s.substr(19, 4), 4) && is_hex_run(s.substr(24), 12);
}

// "<library id>/<album id>": two plain names, the second an album number.
bool is_journal_tree(std::string_view tree) {
  auto slash = tree.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view library = tree.substr(0, slash), album = tree.substr(slash + 1);
  return is_plain_path_name(library) && is_plain_path_name(album) && is_album_folder_name(album);
}

// The last named component, also of a path written with a trailing separator.
std::string last_name(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (n.filename().empty()) n = n.parent_path();
  return n.filename().string();
}

// Every rule a record must pass before recovery deletes anything.
Status check_journal(const MigrationJournal& j, const fs::path& root, bool finish,
                     const std::vector<fs::path>& accepted_sources) {
  auto unsafe = [] { return fail(std::string(kUnsafeJournal)); };
  fs::path source = read_journal_path(j.source), target = read_journal_path(j.target);
  // A record that was carried into another root names a target other than the folder it lies in,
  // and is refused here.
  if (j.target.empty() || !same_cache_path(target, root)) return unsafe();
  if (j.source.empty() || !source.is_absolute()) return unsafe();
  // With one folder on both sides, the old and the new copy of a tree would be the same files, and
  // deleting either would lose them.
  if (!j.trees.empty() && same_cache_path(source, target)) return unsafe();
  if (!is_stage_name(j.stage)) return unsafe();
  for (const std::string& tree : j.trees)
    if (!is_journal_tree(tree)) return unsafe();
  // Finishing deletes <source>/<tree>. A move only ever records a thumbnail root as its source,
  // so a record naming any other folder (a stray or restored record) must not delete there.
  if (finish && !j.trees.empty()) {
    bool accepted = last_name(source) == kCustomCacheFolderName;
    for (const fs::path& a : accepted_sources) accepted = accepted || same_cache_path(source, a);
    if (!accepted) return unsafe();
  }
  return ok();
}

// Answers false for a missing entry and true for a link, even a dangling one. Other errors are
// passed on, because the undo step reads "not in staging" as "already placed" and would delete on
// a wrong answer.
Result<bool> entry_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(journal_sys_text(ec));
  return fs::exists(st);
}

void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir, ec);  // fails on a folder that still holds something: that is the point
}

Status remove_file_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(journal_sys_text(ec));
  return ok();
}

}  // namespace

std::string write_journal(const MigrationJournal& journal) { return json::dump(journal); }

Result<MigrationJournal> parse_journal(std::string_view text) {
  auto j = json::read_text<MigrationJournal>(text);
  if (!j) return fail(fmt::format(fmt::runtime(kInvalidJournal), j.error()));
  return j;
}

fs::path read_journal_path(const std::string& text) { return fs::path(text); }

std::vector<fs::path> read_journal_trees(const MigrationJournal& journal) {
  std::vector<fs::path> trees;
  for (const std::string& t : journal.trees) trees.emplace_back(t);
  return trees;
}

// Hex digits may be in either case, but the "urn:uuid:" prefix must be lower case. The braced form
// has 38 characters: the 36 of the hyphenated form and two braces.
bool is_uuid_text(std::string_view text) {
  if (is_hex_run(text, 32) || is_hyphenated_uuid(text)) return true;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  return text.starts_with(urn) && is_hyphenated_uuid(text.substr(urn.size()));
}

bool is_stage_name(std::string_view name) {
  return is_plain_path_name(name) && name.starts_with(kStagePrefix) && is_uuid_text(name.substr(kStagePrefix.size()));
}

Result<std::vector<std::string>> recover_interrupted_cache_migration(const fs::path& root, const fs::path& other,
                                                                     const std::vector<fs::path>& accepted_sources,
                                                                     const OldTreeRemoved& removed) {
  const bool finish = same_cache_path(other, root);
  std::error_code ec;

  fs::path pending = root / kPendingJournalName;
  auto pending_status = fs::symlink_status(pending, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(journal_sys_text(ec));
  if (fs::exists(pending_status)) {
    if (fs::is_directory(pending_status) || fs::is_symlink(pending_status))
      return fail(std::string(kInvalidPendingJournal));
    // A record that was never completed: its move had not started copying.
    VYX_TRY_STATUS(remove_file_if_present(pending));
  }

  fs::path journal_path = root / kJournalName;
  auto journal_status = fs::symlink_status(journal_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(journal_sys_text(ec));
  if (!fs::exists(journal_status)) return std::vector<std::string>{};
  if (fs::is_symlink(journal_status)) return fail(std::string(kLinkedJournal));
  auto bytes = read_file_bytes(journal_path);
  if (!bytes) return fail(bytes.error());
  VYX_TRY(MigrationJournal journal,
          parse_journal(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  // The deletions of trees and staging below follow what the record says, so this check has to
  // stay ahead of them.
  VYX_TRY_STATUS(check_journal(journal, root, finish, accepted_sources));

  fs::path source = read_journal_path(journal.source);
  std::vector<fs::path> trees = read_journal_trees(journal);
  VYX_TRY_STATUS(check_cache_nesting(source, root));
  fs::path staging = root / journal.stage;
  if (is_symlink_entry(staging)) return fail(std::string(kLinkedStage));

  std::vector<std::string> warnings;
  if (!finish) {
    // Undo: the copies that reached their place go; those still in staging go with it. Every
    // tree is checked before the first is deleted.
    std::vector<fs::path> placed;
    for (const fs::path& tree : trees) {
      // A tree still in staging was not renamed, so whatever lies at its destination is not this
      // move's. One missing from staging counts as placed; that rests on the move refusing, before
      // it writes the record, a target that already has one of its trees. With trees a/1 and a/2
      // and only a/2 in staging, just root/a/1 is deleted.
      VYX_TRY(bool staged, entry_exists(staging / tree));
      if (staged) continue;
      if (is_symlink_entry(root / *tree.begin())) return fail(std::string(kLinkedDestination));
      placed.push_back(tree);
    }
    for (const fs::path& tree : placed) {
      VYX_TRY_STATUS(remove_dir_tree_if_present(root / tree));
      remove_if_empty(root / *tree.begin());
    }
  } else if (!same_cache_path(source, root)) {
    // Finish: the new root is complete and named by the configuration; the old copies go.
    for (const fs::path& tree : trees) {
      fs::path library = source / *tree.begin();
      // Tested again for each tree, as a folder can be replaced by a link between two deletions,
      // and following it would delete files elsewhere.
      if (is_symlink_entry(source) || is_symlink_entry(library)) {
        warnings.push_back(fmt::format(fmt::runtime(kSourceBecameLink), (source / tree).string()));
        continue;
      }
      // A tree that cannot be deleted does not stop the loop: the new copies are already in use
      // and the old one merely takes up space. The record still goes at the end, so a later move
      // does not try this tree again.
      if (auto gone = remove_dir_tree_if_present(source / tree); !gone) {
        warnings.push_back(fmt::format("{}: {}", (source / tree).string(), gone.error()));
      } else if (removed) {
        removed(tree);
      }
      remove_if_empty(library);
    }
  }

  // Staging goes before the record: if this fails, the record still names the folder and the next
  // attempt can repeat the work.
  VYX_TRY_STATUS(remove_dir_tree_if_present(staging));
  VYX_TRY_STATUS(remove_file_if_present(journal_path));
  flush_directory(root);
  return warnings;
}

}  // namespace vyx::cache
