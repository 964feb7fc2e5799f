// A library with one album folder that receives imports, a source folder outside it, the small
// media files imports are tried with (Live Photo parts carrying an Apple content identifier are
// made once with ffmpeg and exiftool and kept in the build's fixture cache), and snapshots of
// folders and rows to show that a failed import left nothing behind.
#pragma once

#include <map>

#include "../t_cmds_indexing/index_job_fixture.hpp"
#include "t_cmds/indexing/install.hpp"
#include "t_utils/sync_triggers.hpp"
#include "t_video/media_probe.hpp"

namespace vyx::testing_imports {

namespace fs = std::filesystem;

inline constexpr const char* kLiveX = "1F2E3D4C-5B6A-4789-8A9B-0C1D2E3F4A5B";
inline constexpr const char* kLiveY = "9A8B7C6D-5E4F-4321-8765-0FEDCBA98765";

// A QuickTime file carrying the identifier ("mov"), or a JPEG whose comment names it ("jpg"),
// made once per build tree.
fs::path import_live_fixture(const std::string& kind, const std::string& id);

// Every entry below a folder (relative path -> bytes; "<dir>" for folders, "<link>" for links).
inline std::map<std::string, std::string> import_tree_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "<link>";
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = testkit::read_file(it->path());
  }
  return out;
}

class ImportFixture : public testing_indexing::IndexJobFixture {
 protected:
  void SetUp() override {
    IndexJobFixture::SetUp();
    indexing::FileReaders readers;
    readers.probe_media_blocking = [](const std::string& path) -> Result<indexing::VideoProbe> {
      VYX_TRY(video::MediaProbeSummary s, video::probe_media_blocking(path));
      indexing::VideoProbe p;
      p.content_identifier = s.content_identifier;
      p.creation_time = s.creation_time;
      return p;
    };
    indexing_->readers = readers;
    indexing::install_indexing(indexing_, [](std::string_view, std::string) {});
    utils::background_sync().set_raw_jpeg_pairing_enabled(true);
    source_ = home_.path() / "outside";
    fs::create_directories(source_);
    folder_id_ = root_folder();
  }

  // A source file: a Live Photo part carrying `id`, or the given bytes.
  fs::path src(const std::string& rel, const std::string& id_or_bytes = "") {
    const fs::path p = source_ / rel;
    fs::create_directories(p.parent_path());
    const bool live = id_or_bytes == kLiveX || id_or_bytes == kLiveY;
    if (live) {
      const bool movie = rel.ends_with(".mov") || rel.ends_with(".MOV");
      fs::copy_file(import_live_fixture(movie ? "mov" : "jpg", id_or_bytes), p, fs::copy_options::overwrite_existing);
    } else {
      testkit::write_file(p, id_or_bytes.empty() ? "bytes of " + rel : id_or_bytes);
    }
    return p;
  }
  // The album folder's file rows, "name" or "name:subtype:partner name", sorted by name.
  std::string rows() {
    return text(
        "SELECT group_concat(x, ' ') FROM (SELECT a.name || IFNULL(':' || a.media_subtype || ':' || p.name, '') AS x "
        "FROM afiles a LEFT JOIN afiles p ON p.id = a.live_photo_video_id ORDER BY a.name)");
  }
  std::map<std::string, std::string> album_tree() { return import_tree_snapshot(root_); }
  std::map<std::string, std::string> source_tree() { return import_tree_snapshot(source_); }

  fs::path source_;
  std::int64_t folder_id_ = 0;
};

}  // namespace vyx::testing_imports
