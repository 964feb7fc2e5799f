// The program as built for a user sees what an XMP sidecar says: a rating written into the sidecar
// alone (as another tool writes it) reaches the library through the user's refresh of the file
// (called through the application's invoke handler as a window's call reaches it) and through
// the refresh an indexing run makes of a file whose record still matches the disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>

#include "framework/fake_host.hpp"
#include "main/builder.hpp"
#include "t_cache_storage/file_refresh.hpp"
#include "t_cmds/services.hpp"
#include "xmp_library.hpp"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// A sidecar as another tool leaves it before the user rates the photo.
constexpr const char* kSidecar = R"(<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/jpeg"/>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end='w'?>
)";

class SidecarRefresh : public testing_xmp::XmpLibrary {
 protected:
  void SetUp() override {
    XmpLibrary::SetUp();
    auto built = app::build_application({});
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->attach(host_);
  }
  void TearDown() override {
    app_.reset();
    XmpLibrary::TearDown();
  }

  // One call as the window makes it: (ok, answer text).
  std::pair<bool, std::string> invoke(const std::string& command, nlohmann::json args) {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto done = answer->get_future();
    framework::InvokeRequest r;
    r.webview_label = "main";
    r.origin = host_->own_origin();
    r.command = command;
    r.payload.value = std::move(args);
    r.reply = framework::Reply(command, [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    app_->invoke(std::move(r));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    return done.get();
  }
  nlohmann::json answer_of(const std::string& command, nlohmann::json args) {
    auto [ok, text] = invoke(command, std::move(args));
    EXPECT_TRUE(ok) << command << ": " << text;
    return ok ? nlohmann::json::parse(text) : nlohmann::json::object();
  }
  int rating_of(std::int64_t id) {
    auto file = answer_of("get_file_info", {{"fileId", id}});
    return file.value("rating", nlohmann::json(0)).is_number() ? file["rating"].get<int>() : 0;
  }

  // A photo with an unrated sidecar, added as the interface adds one; then the sidecar alone is
  // rated by another tool, written after the file's last scan whatever the clock's resolution.
  std::int64_t rated_elsewhere(const std::string& name, int rating) {
    const fs::path photo = root_ / name;
    const fs::path sidecar = root_ / (name + ".xmp");
    EXPECT_EQ(std::system(("convert -size 32x24 xc:gray '" + photo.string() + "'").c_str()), 0);
    testkit::write_file(sidecar, kSidecar);
    auto added = answer_of("add_file_to_db", {{"folderId", 1}, {"filePath", photo.string()}});
    const std::int64_t id = added.value("id", std::int64_t{0});
    EXPECT_EQ(rating_of(id), 0);
    const std::string edit = "exiftool -q -q -overwrite_original -XMP-xmp:Rating=" + std::to_string(rating) + " '" +
                             sidecar.string() + "'";
    EXPECT_EQ(std::system(edit.c_str()), 0);
    testkit::set_mtime(sidecar, static_cast<std::int64_t>(std::time(nullptr)) + 10);
    return id;
  }

  std::shared_ptr<framework::testing::FakeHost> host_ = std::make_shared<framework::testing::FakeHost>();
  std::unique_ptr<framework::Application> app_;
};

// The user's refresh of the selected file.
TEST_F(SidecarRefresh, TheSelectedFilesRefreshShowsTheSidecarsRating) {
  const std::int64_t id = rated_elsewhere("a.jpg", 5);
  auto refreshed = answer_of("refresh_selected_file_info", {{"libraryId", library_}, {"fileId", id}});
  EXPECT_TRUE(refreshed.value("warning", nlohmann::json()).is_null()) << refreshed.dump();
  EXPECT_EQ(rating_of(id), 5);
}

// The refresh an indexing run makes of a file whose record still matches the disk: only the
// sidecar tells it that something changed, through the program's own services.
TEST_F(SidecarRefresh, TheIndexingRefreshOfAnUnchangedFileSeesTheEditedSidecar) {
  const std::int64_t id = rated_elsewhere("b.jpg", 4);
  auto services = app_->states().try_get<cmds::Services>();
  ASSERT_TRUE(services && services->thumbnails);
  EXPECT_TRUE(cache::thumbnail_worker_blocking(*services->thumbnails, library_, id, 512, std::nullopt));
  EXPECT_EQ(rating_of(id), 4);
}

}  // namespace
}  // namespace vyx
