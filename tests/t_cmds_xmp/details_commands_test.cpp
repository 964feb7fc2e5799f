// The metadata panel's commands through the transport: the answer's shape, cancellation before
// the request, the cancel command's limit, and the refresh body with its batch's sidecar index.
#include <gtest/gtest.h>

#include <cstdlib>

#include "metadata/details/details.hpp"
#include "metadata/files/sidecars.hpp"
#include "t_cmds/batches/file_batches.hpp"
#include "t_cmds/batches/refresh_body.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/services.hpp"
#include "xmp_library.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// Gives each test one file, id 1, backed by a real image with known Artist and Software tags, so
// the details come from actual metadata.
class PanelCommands : public testing_xmp::XmpLibrary {
 protected:
  void SetUp() override {
    XmpLibrary::SetUp();
    exec("INSERT INTO afiles(id,folder_id,name,size,file_type) VALUES(1,1,'a.jpg',1,1)");
    const std::string photo = (root_ / "a.jpg").string();
    // Needs convert and exiftool on the PATH; if either command fails, the setup stops here.
    ASSERT_EQ(std::system(("convert -size 16x16 xc:gray '" + photo + "' && exiftool -q -q -overwrite_original "
                           "-EXIF:Artist=Ann -EXIF:Software=Tool '" + photo + "'").c_str()),
              0);
    // Each test reuses file id 1, so details cached by an earlier test must not answer for the
    // image just written.
    metadata::clear_details_cache();
  }
};

TEST_F(PanelCommands, DetailsAnswerAndCancellation) {
  auto a = call("get_file_metadata_details", {{"fileId", 1}, {"section", "source"}, {"requestId", "r1"}});
  ASSERT_TRUE(a.ok) << a.json;
  // Compares the whole text, which also fixes the order of the keys and ties each value to the tag
  // it was read from.
  EXPECT_EQ(a.json,
            "{\"creator\":{\"values\":[\"Ann\"],\"source\":\"EXIF:Artist\"},"
            "\"software\":{\"values\":[\"Tool\"],\"source\":\"EXIF:Software\"}}");
  // Two owners are the returned pointer and one more behind it; a finished request still holding
  // its entry would raise the count.
  EXPECT_EQ(metadata::metadata_requests().gate("r1").value().use_count(), 2);  // released: a fresh entry

  auto missing = call("get_file_metadata_details", {{"fileId", 9}, {"section", "source"}, {"requestId", "r2"}});
  EXPECT_EQ(missing.json, "\"File not found\"");

  // The cancellation arrives before the request it names, so it has to be remembered until r3
  // turns up.
  ASSERT_TRUE(call("cancel_file_metadata_requests", {{"requestIds", {"r3"}}}).ok);
  auto cancelled = call("get_file_metadata_details", {{"fileId", 1}, {"section", "capture"}, {"requestId", "r3"}});
  EXPECT_EQ(cancelled.json, "\"Metadata request cancelled\"");
  auto bad = call("get_file_metadata_details", {{"fileId", 1}, {"section", "capture"}, {"requestId", ""}});
  EXPECT_EQ(bad.json, "\"Invalid metadata request token\"");

  json::Value ids = json::Value::array();
  // Tokens t0 to t32 make 33, one over the limit. Dropping the last leaves 32, which is accepted
  // although none of them names a running request.
  for (int i = 0; i < 33; ++i) ids.push_back("t" + std::to_string(i));
  EXPECT_EQ(call("cancel_file_metadata_requests", {{"requestIds", ids}}).json, "\"Too many metadata cancellation tokens\"");
  ids.erase(ids.size() - 1);
  auto ok = call("cancel_file_metadata_requests", {{"requestIds", ids}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
}

TEST_F(PanelCommands, RefreshBodyLendsTheBatchIndex) {
  auto opened = call("begin_file_refresh_batch", {{"libraryId", library_}});
  ASSERT_TRUE(opened.ok) << opened.json;
  const auto batch_id = opened.value().get<std::uint64_t>();
  auto batch = cmds::use_refresh_batch(batch_id, library_);
  ASSERT_TRUE(batch);

  // An index is already installed on this thread before the refreshes start, so the checks can
  // tell a slot that was restored from one that was merely cleared.
  auto previous = std::make_shared<sidecars::SharedBatchIndex>();
  sidecars::ScopedXmpThreadState outer(previous);
  std::vector<std::uint32_t> sizes;
  bool fail_next = false;
  // Runs in place of the real refresh and compares pointers: during the call the thread must see
  // the batch's own index, not an equal copy or the outer one.
  cmds::PerFileRefresh fake = [&](std::int64_t file_id, std::uint32_t size,
                                  const std::optional<cmds::RawDisplayOptions>&)
      -> Result<std::optional<indexing::FileRefreshResult>> {
    EXPECT_EQ(file_id, 1);
    EXPECT_EQ(sidecars::xmp_tls_slot(), (*batch)->sidecar_index);
    sizes.push_back(size);
    if (fail_next) return fail("refresh failed");
    return std::optional<indexing::FileRefreshResult>{};
  };
  indexing::RefreshRequest r{library_, 1, batch_id, 512, std::nullopt};
  // 10 becomes 64 and 4000 becomes 2048; 512 and the two limits themselves pass unchanged.
  for (std::uint32_t requested : {10u, 4000u, 512u, 64u, 2048u}) {
    r.thumbnail_size = requested;
    ASSERT_TRUE(cmds::refresh_file_info_blocking(r, fake));
    EXPECT_EQ(sidecars::xmp_tls_slot(), previous);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{64, 2048, 512, 64, 2048}));
  // The earlier index must come back after a failed refresh as well, or later work on this thread
  // would use the batch's index.
  fail_next = true;
  EXPECT_EQ(cmds::refresh_file_info_blocking(r, fake).error(), "refresh failed");
  EXPECT_EQ(sidecars::xmp_tls_slot(), previous);

  // Without a batch: no shared index during the refresh.
  cmds::PerFileRefresh plain = [&](std::int64_t, std::uint32_t, const std::optional<cmds::RawDisplayOptions>&)
      -> Result<std::optional<indexing::FileRefreshResult>> {
    EXPECT_EQ(sidecars::xmp_tls_slot(), nullptr);
    return std::optional<indexing::FileRefreshResult>{};
  };
  // The outer index is still installed, yet the refresh must see an empty slot: without a batch it
  // doesn't inherit what the thread had.
  r.batch_id.reset();
  ASSERT_TRUE(cmds::refresh_file_info_blocking(r, plain));

  // No batch was opened under this number, and an unknown id is reported in the same way as an
  // expired one.
  r.batch_id = 987654321;
  EXPECT_EQ(cmds::refresh_file_info_blocking(r, plain).error(), "Metadata refresh batch expired");
  // This batch is open but belongs to another library than the request names, so the two disagree.
  auto other = cmds::metadata_refresh_batches().open(std::make_shared<cmds::RefreshBatchContext>("old-library"));
  ASSERT_TRUE(other);
  r.batch_id = *other;
  EXPECT_EQ(cmds::refresh_file_info_blocking(r, plain).error(), "Library changed");
  // Now request and batch agree with each other, but not with the library that is currently open,
  // so the refusal stays the same.
  r.library_id = "old-library";
  EXPECT_EQ(cmds::refresh_file_info_blocking(r, plain).error(), "Library changed");
  cmds::metadata_refresh_batches().close(*other);
  cmds::metadata_refresh_batches().close(batch_id);
  EXPECT_EQ(sidecars::xmp_tls_slot(), previous);
}

// The command reads an absent size as 512 before the body clamps it.
TEST_F(PanelCommands, RefreshCommandSizes) {
  std::vector<std::uint32_t> sizes;
  indexing::ThumbnailServices s;
  // Keeps the real body, with its clamping, and replaces only the refresh of the single file, so
  // the recorded sizes are those after both steps.
  s.refresh_file_info_blocking = [&](const indexing::RefreshRequest& r) {
    return cmds::refresh_file_info_blocking(
        r, [&](std::int64_t, std::uint32_t size, const std::optional<cmds::RawDisplayOptions>&)
               -> Result<std::optional<indexing::FileRefreshResult>> {
          sizes.push_back(size);
          return std::optional<indexing::FileRefreshResult>{};
        });
  };
  auto indexing = std::make_shared<indexing::IndexingServices>();
  indexing->thumbnails = std::move(s).completed();
  // Changes a copy of the process services, so the replaced indexing part is seen only through
  // this transport.
  cmds::Services services = cmds::Services::process();
  services.indexing = indexing;
  transport_.states().manage(std::make_shared<cmds::Services>(std::move(services)));
  // 10 and 4000 are clamped to 64 and 2048; null takes the default of 512, which already lies
  // within the limits.
  for (auto size : {json::Value(10), json::Value(4000), json::Value(nullptr)}) {
    auto a = call("refresh_selected_file_info", {{"libraryId", library_}, {"fileId", 1}, {"thumbnailSize", size}});
    EXPECT_TRUE(a.ok) << a.json;
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{64, 2048, 512}));
}

}  // namespace
}  // namespace vyx
