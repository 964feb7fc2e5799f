// The argument records the dispatcher defines, and a way to visit their types (the dispatcher
// checks these records even for commands whose bodies are not built yet).
#pragma once
#include "t_cmds/records/album_display_order.hpp"
#include "t_cmds/records/backup_records.hpp"
#include "t_cmds/records/batch_metadata_update.hpp"
#include "t_cmds/records/collection_order.hpp"
#include "t_cmds/records/dedup_delete_request.hpp"
#include "t_cmds/records/delete_records.hpp"
#include "t_cmds/records/edit_params.hpp"
#include "t_cmds/records/folder_records.hpp"
#include "t_cmds/records/image_search_params.hpp"
#include "t_cmds/records/keep_rules.hpp"
#include "t_cmds/records/raw_display_options.hpp"
#include "t_cmds/records/rename_records.hpp"
#include "t_cmds/records/thumb_request.hpp"

namespace vyx::cmds {

template <class F>
void for_each_argument_record(F&& f) {
  f.template operator()<AlbumDisplayOrder>();
  f.template operator()<ACollectionOrder>();
  f.template operator()<BatchDeleteFile>();
  f.template operator()<FileDeleteSelection>();
  f.template operator()<RenameOptions>();
  f.template operator()<RenameItem>();
  f.template operator()<EditParams>();
  f.template operator()<ThumbRequest>();
  f.template operator()<BatchFileMetadataUpdate>();
  f.template operator()<KeepRules>();
  f.template operator()<DedupDeleteRequest>();
  f.template operator()<ImageSearchParams>();
  f.template operator()<RestoreSelection>();
  f.template operator()<image::RawDisplayOptions>();
}

}  // namespace vyx::cmds
