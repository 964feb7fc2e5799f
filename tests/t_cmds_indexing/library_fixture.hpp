// The album commands' library fixture, with the album over its photo folder and that folder's
// row, and text reads of single values.
#pragma once
#include "../t_cmds_albums/library_fixture.hpp"
#include "t_sqlite/folder_rows.hpp"

namespace vyx::testing_indexing {

namespace fs = std::filesystem;

class LibraryFixture : public testing_albums::LibraryFixture {
 protected:
  template <class... A>
  std::string text(const std::string& sql, const A&... args) {
    auto c = connect();
    auto v = sqlite::query_optional<std::optional<std::string>>(c, sql, args...);
    return v && *v && **v ? ***v : "<null>";
  }
  // The album over root_ and the folder row of root_.
  std::int64_t root_folder() {
    if (!album_) album_ = add_album(root_);
    auto folder = db::insert_folder(album_, root_.string());
    EXPECT_TRUE(folder) << folder.error();
    return folder && folder->id ? *folder->id : 0;
  }

  std::int64_t album_ = 0;
};

}  // namespace vyx::testing_indexing
