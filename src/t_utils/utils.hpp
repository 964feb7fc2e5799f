// Shared helpers every subsystem uses, one concern per header:
//   file_kinds.hpp          extension tables, file kinds, extension tests
//   local_files.hpp         cloud placeholders, the online-only refusal, opening local files
//   paths.hpp               identity, comparison, hidden entries, free names, staging names
//   copy.hpp                copy over a file (staged) and copy to a new file (exclusive)
//   dates.hpp               date texts and file times
//   image_bytes.hpp         images from a URL or the clipboard
//   album_registry.hpp      per-album sync locks, removal map, scanning set
//   small_images.hpp        small-image filter and the dimension cache
//   pinyin.hpp              the file-name sort key
//   sync_triggers.hpp       folder-sync generation, RAW+JPEG pairing setting, thumbnail task start
//   accessibility_cache.hpp albums found unreachable by the last refresh
#pragma once
#include "t_utils/accessibility_cache.hpp"
#include "t_utils/album_registry.hpp"
#include "t_utils/copy.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/file_kinds.hpp"
#include "t_utils/image_bytes.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/pinyin.hpp"
#include "t_utils/small_images.hpp"
#include "t_utils/sync_triggers.hpp"
#include "t_utils/text.hpp"
