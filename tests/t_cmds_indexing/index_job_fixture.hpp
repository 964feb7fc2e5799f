// A library with one photo folder, driven through the indexing commands: files put under the
// folder, the events the commands sent, and waiting for a run's end.
#pragma once
#include <chrono>
#include <thread>

#include "library_fixture.hpp"
#include "t_cmds/indexing/indexing_services.hpp"
#include "t_cmds/indexing/metadata_refresh.hpp"
#include "t_cmds/services.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::testing_indexing {

using namespace std::chrono_literals;

class IndexJobFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    utils::set_xmp_import_enabled(false);
    use_services(cmds::Services::process());
  }
  void TearDown() override {
    utils::set_xmp_import_enabled(true);
    LibraryFixture::TearDown();
  }
  // Registers the services the commands reach, with `indexing_` as their indexing.
  void use_services(cmds::Services services) {
    services.indexing = indexing_;
    transport_.states().manage(std::make_shared<cmds::Services>(std::move(services)));
  }
  void put(const std::string& rel, const std::string& content = "data") {
    fs::create_directories((root_ / rel).parent_path());
    testkit::write_file(root_ / rel, content);
  }
  // The payloads of one event as the host delivered them.
  std::vector<std::string> texts(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : transport_.recorded().events())
      if (e.name == name) out.push_back(e.text);
    return out;
  }
  std::vector<json::Value> events(const std::string& name) {
    std::vector<json::Value> out;
    for (const auto& e : transport_.recorded().events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Waits for the n-th `index_finished`.
  json::Value finished(std::size_t n = 1, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto f = events("index_finished");
      if (f.size() >= n) return f[n - 1];
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no index_finished";
    return {};
  }
  // Adds a library and makes it current; its id.
  std::string switch_to_new_library(const std::string& name) {
    auto added = call("add_library", {{"name", name}});
    EXPECT_TRUE(added.ok) << added.json;
    const std::string id = added.ok ? added.value()["id"].get<std::string>() : "";
    auto switched = call("switch_library", {{"id", id}});
    EXPECT_TRUE(switched.ok) << switched.json;
    return id;
  }
  // The first value of `sql` on a library file, as text (or the error).
  static std::string read_value(const std::string& db_file, const std::string& sql) {
    auto c = sqlite::Connection::open(db_file, SQLITE_OPEN_READONLY);
    if (!c) return c.error().text;
    auto v = sqlite::query_value<std::string>(*c, sql);
    return v ? *v : v.error();
  }
  // What the commands index with: no readers bound, default thumbnail answers, until a test
  // changes them (between runs).
  std::shared_ptr<indexing::IndexingServices> indexing_ = std::make_shared<indexing::IndexingServices>();

  cmds::Answer index(std::int64_t album, json::Value skip = nullptr, bool group_pairs = false) {
    return call("index_album", {{"albumId", album}, {"thumbnailSize", 512},
                                {"rawDisplayOptions", {{"mode", "embedded"}}}, {"skipFilePath", skip},
                                {"groupRawJpegPairs", group_pairs}});
  }
};

}  // namespace vyx::testing_indexing
