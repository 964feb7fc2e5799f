// Album edits that change what the album holds, and removals, wait for the album's running
// scan; a scan that does not end within the wait leaves the album as it was.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "library_fixture.hpp"
#include "t_cmds/albums/album_ops.hpp"
#include "t_utils/album_registry.hpp"

namespace vyx {
namespace {

using ScanWait = testing_albums::LibraryFixture;

TEST_F(ScanWait, EditAndRemovalGiveUpOnAScanThatOutlastsTheWait) {
  const std::int64_t id = add_album(root_);
  ASSERT_TRUE(utils::album_registries().register_album_scan(id));
  const std::string timed_out = "Timed out waiting for album " + std::to_string(id) + " scan to finish";

  std::vector<std::int64_t> cancelled;
  auto cancel = [&](std::int64_t album) { cancelled.push_back(album); };
  const albums::AlbumEdit edit{id, "renamed", "", 7, 0, {"RAW"}};
  struct Case {
    const char* what;
    std::function<Status(const Clock&)> run;
  };
  const std::vector<Case> cases = {
      {"edit", [&](const Clock& c) -> Status {
         auto r = albums::edit_album_blocking(edit, cancel, c);
         return r ? ok() : Status(std::unexpected(r.error()));
       }},
      {"remove", [&](const Clock& c) { return albums::remove_album_blocking(id, cancel, c); }},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    const auto start = clock.steady_now();
    const Status done = c.run(clock);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), timed_out) << c.what;
    EXPECT_GE(clock.steady_now() - start, utils::kScanIdleTimeout) << c.what;
    EXPECT_FALSE(utils::is_album_being_removed(id)) << c.what;
  }
  utils::unmark_album_scanning(id);
  EXPECT_EQ(cancelled, (std::vector<std::int64_t>{id, id}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM albums WHERE id = ?1 AND name = 'photos' AND excluded_folders = '[]'", id),
            1);
}

}  // namespace
}  // namespace vyx
