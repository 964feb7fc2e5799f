// The crash harness's fixture for the folder operations: a tree of 50 photos in three levels
// with their rows (10 at the top, 10 in each of two folders, 20 deeper), and the moves of it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fileop_harness.hpp"
#include "folder_env.hpp"
#include "t_cmds/fileops/folder_delete.hpp"

namespace vyx::fileops {

// The tree's files below its top folder: 10 at the top, 10 in each of two folders, 20 deeper.
inline std::vector<fs::path> tree_files() {
  std::vector<fs::path> out;
  for (int i = 0; i < 10; ++i) out.push_back(fmt::format("top_{}.jpg", i));
  for (const char* sub : {"day1", "day2"})
    for (int i = 0; i < 10; ++i) out.push_back(fs::path(sub) / fmt::format("img_{}.jpg", i));
  for (int i = 0; i < 20; ++i) out.push_back(fs::path("day1") / "raw" / fmt::format("raw_{}.jpg", i));
  return out;
}

using testkit::FileGroup;
using testkit::HarnessContext;
using testkit::HarnessOp;

class FolderHarness : public FolderLibrary {
 protected:
  fs::path source() const { return dir() / "src" / "Trip"; }

  // The tree with its rows at `top`, below the folder row of its parent, in one transaction
  // (the harness sets it up again for every run).
  void make_tree(const fs::path& top) {
    auto c = connect();
    ASSERT_TRUE(c.exec("BEGIN"));
    for (const fs::path& f : {top, top / "day1", top / "day2", top / "day1" / "raw"}) {
      fs::create_directories(f);
      ASSERT_TRUE(sqlite::execute(c, "INSERT INTO afolders (album_id, name, path) VALUES (1, ?1, ?2)",
                                  f.filename().string(), f.string()));
    }
    for (const auto& f : tree_files()) {
      const fs::path folder = f.has_parent_path() ? top / f.parent_path() : top;
      testkit::write_file(top / f, "bytes of " + (top / f).string());
      ASSERT_TRUE(sqlite::execute(c,
                                  "INSERT INTO afiles (id, folder_id, name, size) VALUES "
                                  "(?1, (SELECT id FROM afolders WHERE path = ?2), ?3, 1)",
                                  next_id_++, folder.string(), f.filename().string()));
    }
    ASSERT_TRUE(c.exec("COMMIT"));
  }

  HarnessOp base(std::string name, const fs::path& dest_root) {
    HarnessOp op;
    op.name = std::move(name);
    op.roots = {dir()};
    if (!dest_root.empty() && !dest_root.string().starts_with(dir().string())) op.roots.push_back(dest_root);
    op.db_path = [this] { return db_; };
    op.app_data = [this] { return app_data_; };
    op.library_id = [this] { return library_; };
    op.reset = [this, dest_root] {
      reset();
      std::error_code ec;
      if (!dest_root.empty()) {
        fs::remove_all(dest_root, ec);
        fs::create_directories(dest_root);
      }
    };
    return op;
  }

  // One group: the whole tree moves (or is copied) from the source to `target`.
  static FileGroup tree_group(const fs::path& from, const fs::path& to, bool copy) {
    FileGroup g;
    for (const auto& f : tree_files()) g.push_back({from / f, to / f, copy});
    return g;
  }

  // A folder at `target` that the operation replaces: its photos (other names) go.
  void old_folder(const fs::path& target, HarnessOp& op) {
    for (int i = 0; i < 3; ++i) op.groups.push_back(FileGroup{{target / fmt::format("old_{}.jpg", i), {}}});
  }
  void make_old_folder(const fs::path& target) {
    folder(target);
    for (int i = 0; i < 3; ++i) file(target, fmt::format("old_{}.jpg", i));
  }

  HarnessOp move_op(const fs::path& dest_root, bool replace) {
    const fs::path dest = dest_root / "dest";
    HarnessOp op = base(fmt::format("move_folder{}{}", replace ? " replacing" : "",
                                    dest_root.string().starts_with("/dev/shm") ? " to another file system" : ""),
                        dest_root);
    op.setup = [this, dest, replace] {
      folder(dir() / "src");
      make_tree(source());
      folder(dest);
      if (replace) make_old_folder(dest / "Trip");
    };
    op.groups = {tree_group(source(), dest / "Trip", false)};
    if (replace) old_folder(dest / "Trip", op);
    op.run = [this, dest, replace](const HarnessContext& h) -> Status {
      VYX_TRY(std::string moved, move_folder(source().string(), 1, dest.string(), replace ? "replace" : "keep",
                                             FileOpRun{h.steps, h.point, app_data_, library_}));
      (void)moved;
      return ok();
    };
    return op;
  }
};

}  // namespace vyx::fileops
