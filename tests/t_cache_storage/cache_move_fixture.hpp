// A default library whose thumbnail cache holds real keyed files (rows in `athumbs`, bytes in
// the cache folders of two albums), a tree of the user's own files next to the places a move
// writes to, and the tools to compare them before and after a move.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "t_cache_storage/cache_journal.hpp"
#include "t_cache_storage/cache_move.hpp"
#include "t_cache_storage/cache_paths.hpp"
#include "t_cache_storage/thumbnail_store.hpp"
#include "t_config/config_store.hpp"
#include "thumb_fixture.hpp"

namespace vyx::cache::test {

// Every regular file below `dir` by its relative path, with its content.
inline std::map<std::string, std::string> cache_move_snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
    if (it->is_regular_file() && !it->is_symlink()) files[it->path().lexically_relative(dir).string()] = testkit::read_file(it->path());
  return files;
}

class CacheMoveLibrary : public ThumbLibrary {
 protected:
  void SetUp() override {
    ThumbLibrary::SetUp();
    for (int a = 0; a < 2; ++a) {
      std::int64_t album = add_album(photos_ / ("album" + std::to_string(a)));
      albums_.push_back(album);
      for (int i = 0; i < files_per_album_; ++i) {
        auto photo = photos_ / ("album" + std::to_string(a)) / ("p" + std::to_string(i) + ".jpg");
        write(photo, jpeg_bytes(4));
        std::int64_t file = add_file(album, photo);
        std::string key = build_thumbnail_key("default", file, 512, 1'700'000'000 + i, 1, std::nullopt);
        auto cache_file = build_thumbnail_cache_path("default", album, key, "jpg");
        ASSERT_TRUE(cache_file) << cache_file.error();
        write(*cache_file, jpeg_bytes(32 + static_cast<std::size_t>(file)));
        exec("INSERT INTO athumbs (file_id, error_code, thumb_key) VALUES (?1, 0, ?2)", file, key);
        thumbs_[file] = key;
      }
    }
    // The user's files around both roots: the move must never touch them.
    user_ = home_.path() / "Pictures";
    new_dir_ = user_ / "drive";
    fs::create_directories(home_.path() / "other-drive");
    for (auto p : {user_ / "top.jpg", new_dir_ / "beside.jpg", new_dir_ / "2024" / "05" / "holiday.jpg"})
      write(p, jpeg_bytes(7));
    user_before_ = user_files();
    local_ = root();
  }

  // The bytes every thumbnail row reads through the store.
  std::map<std::int64_t, std::string> thumbnail_bytes() {
    std::map<std::int64_t, std::string> out;
    for (const auto& [file, key] : thumbs_) {
      AThumb row;
      row.file_id = file;
      row.thumb_key = key;
      auto full = read_thumbnail_file(row, "default");
      out[file] = full && full->thumb_data ? as_text(*full->thumb_data) : std::string("<missing>");
    }
    return out;
  }
  std::map<std::string, std::string> library_trees(const fs::path& root) { return cache_move_snapshot(root / "default"); }

  CacheResult<CacheChangeResult> move(std::optional<fs::path> dir, CacheMoveHooks hooks = {}, bool allow_missing = false) {
    CancelFlag flag{kMoveRunning};
    return move(dir, flag, std::move(hooks), allow_missing);
  }
  CacheResult<CacheChangeResult> move(std::optional<fs::path> dir, CancelFlag& flag, CacheMoveHooks hooks,
                                      bool allow_missing = false) {
    CacheMoveRequest request;
    if (dir) request.new_dir = dir->string();
    request.allow_missing_source = allow_missing;
    return move_thumb_cache_blocking(request, flag, hooks);
  }
  std::optional<std::string> configured_root() { return config::read_app_config()->thumbnail_cache_dir; }
  // Neither record nor staging folder is left in `root`.
  void expect_no_move_leftovers(const fs::path& root) {
    EXPECT_FALSE(fs::exists(root / kJournalName)) << root;
    EXPECT_FALSE(fs::exists(root / kPendingJournalName)) << root;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_FALSE(e.path().filename().string().starts_with(kStagePrefix)) << e.path();
  }
  // The user's files, leaving out the cache folder that moves put among them.
  std::map<std::string, std::string> user_files() {
    auto files = cache_move_snapshot(user_);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("drive/vyx-thumbnail-cache/"); });
    return files;
  }
  void expect_user_files_untouched() { EXPECT_TRUE(user_files() == user_before_) << "the user's files changed"; }

  int files_per_album_ = 6;
  std::vector<std::int64_t> albums_;
  std::map<std::int64_t, std::string> thumbs_;
  fs::path user_, new_dir_, local_;
  std::map<std::string, std::string> user_before_;
};

}  // namespace vyx::cache::test
