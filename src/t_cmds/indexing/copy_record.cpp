/*
 * Builds the record of a copied file without reading the copy's bytes whenever an earlier read of
 * its source can stand in. read_source_record hands over a stat, a record and a view; copy_record
 * later stats the source again and either patches that record or reads the copy in full.
 */
#include "t_cmds/indexing/copy_record.hpp"

#include "t_cmds/indexing/file_record.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/text.hpp"

namespace vyx::indexing {

bool source_unchanged(const platform::FileStat& now, const platform::FileStat& before) {
  return now.kind == before.kind && now.size == before.size && now.modified == before.modified &&
         now.identity == before.identity;
}

Result<SourceRecord> read_source_record(const FileReaders& readers, const std::string& source, std::int64_t kind) {
  // The stat comes before the read, so a write during the read shows as a difference in
  // copy_record.
  auto before = platform::stat_path(source, platform::Follow::no_links);
  if (!before) return fail(before.error());
  std::shared_ptr<const EmbeddedView> view;
  VYX_TRY(db::AFile record, file_info_with_view(readers, 0, source, kind, view));
  return SourceRecord{source, *before, std::move(record), std::move(view)};
}

Result<CopyRecord> copy_record(const FileReaders& readers, std::int64_t folder_id, const std::string& copy,
                               std::int64_t kind, const SourceRecord& ahead) {
  auto now = platform::stat_path(ahead.source, platform::Follow::no_links);
  // A failed stat counts as changed, which leads to a read of the copy.
  const bool unchanged = now && source_unchanged(*now, ahead.before);
  // The extension decides which readers ran; the whole-second time, the taken date's choice.
  if (unchanged && ahead.record.file_type == kind &&
      utils::extension_string(copy) == utils::extension_string(ahead.source)) {
    VYX_TRY(db::FolderInfo facts, folder_info_from_path(copy));
    // The taken date was chosen against the modification time, so equal times keep that choice
    // right for the copy.
    if (facts.size == ahead.record.size && facts.modified_at == ahead.record.modified_at) {
      db::AFile f = ahead.record;
      f.folder_id = folder_id;
      f.name = facts.name;
      f.name_pinyin = utils::pinyin_sort_key(utils::unicode_lower(f.name));
      f.created_at = facts.created_at;
      f.inode = facts.identity;
      return CopyRecord{std::move(f), ahead.view};
    }
  }
  VYX_TRY(db::AFile f, file_info_from_path(readers, folder_id, copy, kind));
  return CopyRecord{std::move(f), nullptr};
}

}  // namespace vyx::indexing
