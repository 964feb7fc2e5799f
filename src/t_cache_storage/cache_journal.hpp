// The record a thumbnail cache move leaves in the root it moves into, and what the next move does
// with it. A move copies album folders into a staging folder of the new root, renames them into
// place, switches the configuration and only then deletes the old copies; if the program stops
// in between, the record tells the next move which folders were involved, so that it can finish
// the old move (delete what is left of the old copies) or undo it (delete the new ones) without
// ever deleting the only copy of a thumbnail.
//
// Files in the receiving root: ".vyx-thumbnail-migration.pending" while the record is written,
// ".vyx-thumbnail-migration.json" once it is complete, and the staging folder it names.
// The record is compact JSON {"source","target","stage","trees"} (also read as a four-element
// array). Nothing is deleted unless the record passes every check.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::cache {

inline constexpr std::string_view kPendingJournalName = ".vyx-thumbnail-migration.pending";
inline constexpr std::string_view kJournalName = ".vyx-thumbnail-migration.json";
inline constexpr std::string_view kStagePrefix = ".vyx-cache-migration-";
inline constexpr std::string_view kCustomCacheFolderName = "vyx-thumbnail-cache";

inline constexpr std::string_view kInvalidPendingJournal = "Invalid pending cache migration record.";
inline constexpr std::string_view kLinkedJournal = "The cache migration record must not be a symbolic link.";
inline constexpr std::string_view kInvalidJournal = "Invalid cache migration record; original cache is unchanged: {}";
inline constexpr std::string_view kUnsafeJournal = "Unsafe cache migration record; no cache files were removed.";
inline constexpr std::string_view kLinkedStage = "The migration staging directory must not be a symbolic link.";
inline constexpr std::string_view kLinkedDestination = "The migration destination contains a symbolic link.";
inline constexpr std::string_view kSourceBecameLink = "{}: source became a symbolic link; cache retained";

struct MigrationJournal {
  std::string source;  // the old root (when it was missing: the configured path)
  std::string target;  // the new root, which holds the record
  std::string stage;   // ".vyx-cache-migration-" and a UUID, inside the target
  std::vector<std::string> trees;  // "<library id>/<album id>"
};

// Compact JSON, keys in the order above.
std::string write_journal(const MigrationJournal& journal);
// The object form (other keys ignored) or the array form; "Invalid cache migration record; ..."
// with the parser's message otherwise.
Result<MigrationJournal> parse_journal(std::string_view text);
std::filesystem::path read_journal_path(const std::string& text);
std::vector<std::filesystem::path> read_journal_trees(const MigrationJournal& journal);

// A UUID in one of its text forms: 32 hex digits, hyphenated, braced or "urn:uuid:".
bool is_uuid_text(std::string_view text);
// ".vyx-cache-migration-" followed by a UUID, one plain name.
bool is_stage_name(std::string_view name);

// Called after each old album folder that finishing a move deleted (tests stop the process there).
using OldTreeRemoved = std::function<void(const std::filesystem::path& tree)>;

// Finishes (other == root: the journal lies in the current root) or rolls back (otherwise) an
// interrupted move whose record lies in `root`, and removes the record and staging folder.
// Answers the warnings of a finish; an unsafe or unreadable record fails before anything goes.
// `accepted_sources`: the folders a move may have copied from (the local cache folder and the
// configured custom root); finishing also accepts any folder named "vyx-thumbnail-cache".
Result<std::vector<std::string>> recover_interrupted_cache_migration(
    const std::filesystem::path& root, const std::filesystem::path& other,
    const std::vector<std::filesystem::path>& accepted_sources, const OldTreeRemoved& removed = {});

}  // namespace vyx::cache
