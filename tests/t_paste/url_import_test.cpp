/*
 * Downloads from a scripted local server into a test library and compares the command's answer
 * with the photo folder's listing and the row count of afiles. A successful import must add
 * exactly one file and one row; a failed one must change neither. The first test covers responses
 * and file names, the second the stall and size limits, and the third a library switch while the
 * body is still arriving. The first and third go through the import_url command, while the second
 * calls the download directly so that it can set small limits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "paste_fixture.hpp"
#include "paste_http_server.hpp"
#include "t_cmds/lifecycle/lifecycle.hpp"
#include "t_cmds/paste/url_import.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::testing_paste {
namespace {

using namespace std::chrono_literals;

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so the text is matched anywhere, not just as
  // a whole line.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class UrlImport : public PasteFixture {
 protected:
  cmds::Answer import_url(const std::string& url) {
    return call("import_url", {{"url", url}, {"folderId", folder_id_}, {"folderPath", root_.string()}});
  }
  // The download alone, with test-sized limits.
  Result<db::AFile> download(const std::string& url, const http::Limits& limits) {
    // The download takes the library it belongs to as an argument, so it has to be bound before
    // the call.
    auto library = paste::bind_current_library();
    EXPECT_TRUE(library);
    paste::DownloadOptions options;
    options.limits = limits;
    return paste::download_url_for_import(url, paste::PasteTarget{folder_id_, root_.string()}, *library, options);
  }
};

// Each row is one download, in order, against one server; `file` is the new file's name, or
// empty when the command fails with `error`.
TEST_F(UrlImport, ResponsesAndNames) {
  const std::string jpeg = paste_jpeg();
  PasteHttpServer server([&](const std::string& path) -> ScriptedReply {
    if (path == "/missing.jpg") return reply("404 Not Found", {"Content-Type: text/plain"}, "gone");
    // The expected error for this row ends after the code and a space: the server's own reason
    // phrase does not appear in it.
    if (path == "/odd.jpg") return reply("499 Client Closed", {"Content-Type: image/jpeg"}, jpeg);
    if (path == "/untyped.jpg") return reply("200 OK", {}, jpeg);
    if (path == "/page.jpg") return reply("200 OK", {"Content-Type: text/html; charset=utf-8"}, "<html>");
    if (path == "/c/binary.jpg") return reply("200 OK", {"Content-Type: image/jpeg; charset=binary"}, jpeg);
    if (path == "/attachment")
      return reply("200 OK", {"Content-Type: image/jpeg",
                              "Content-Disposition: attachment; filename*=UTF-8''holiday%20photo.jpg"}, jpeg);
    // The server matches the path with its query, yet the expected file name, download.jpg, is
    // built without it.
    if (path == "/download?x=1") return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg);
    if (path == "/") return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg);
    if (path == "/claims-png.jpg") return reply("200 OK", {"Content-Type: image/png"}, jpeg);
    if (path == "/named")
      return reply("200 OK", {"Content-Type: image/jpeg", "Content-Disposition: inline; FILENAME=\"photo.png\""}, jpeg);
    if (path == "/moved") return reply("302 Found", {"Location: /final/target.jpg"});
    if (path == "/final/target.jpg") return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg);
    return reply("500 Internal Server Error", {});
  });

  struct Case {
    std::string path, file, error;
  };
  // The order matters: files from earlier rows stay in the folder. The second /attachment row
  // therefore finds "holiday photo.jpg" taken and expects "holiday photo(1).jpg".
  const std::vector<Case> cases = {
      {"/missing.jpg", "", "Server returned 404 Not Found"},
      {"/odd.jpg", "", "Server returned 499 "},
      {"/untyped.jpg", "", "Response missing Content-Type header"},
      {"/page.jpg", "", "Unsupported image format: text/html"},
      {"/c/binary.jpg", "binary.jpg", ""},
      {"/attachment", "holiday photo.jpg", ""},
      {"/attachment", "holiday photo(1).jpg", ""},
      {"/download?x=1", "download.jpg", ""},
      // The host alone: "127.0.0.1:port" has the extension "1:port", which is no media kind.
      {"/", "127.0.0.jpg", ""},
      {"/named", "photo.png", ""},
      {"/moved", "target.jpg", ""},
  };
  // The expected row count, raised by one for each successful row below and used again after the
  // loop.
  std::int64_t rows = file_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.file);
    // Taken afresh for each row, so the difference afterwards shows only what this download added,
    // temporaries included.
    auto before = listing();
    auto a = import_url(server.url(c.path));
    auto after = listing();
    if (c.file.empty()) {
      EXPECT_EQ(error_of(a), c.error);
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["name"], c.file);
    EXPECT_EQ(a.value()["folder_id"], folder_id_);
    std::set<std::string> added;
    for (const auto& n : after)
      if (!before.count(n)) added.insert(n);
    EXPECT_EQ(added, std::set<std::string>{c.file});
    EXPECT_EQ(file_rows(), ++rows);
  }

  // A PNG type over JPEG bytes: the format test fails for the suggested name and again for the
  // fallback name, and nothing is written.
  auto before = listing();
  ::testing::internal::CaptureStderr();
  auto a = import_url(server.url("/claims-png.jpg"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_of(a), "Failed to save downloaded image");
  // One message for each of the two attempts, so a missing retry or an extra one fails here.
  EXPECT_EQ(count_lines(err, "Downloaded bytes do not match expected format for .png"), 2u) << err;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(file_rows(), rows);
}

TEST_F(UrlImport, AStalledOrOversizedResponseEndsAndLeavesNothing) {
  // 64 KiB of filler, four times the body limit of 16 KiB set below, so both oversized replies
  // pass it whatever the picture's size.
  const std::string big(64 * 1024, 'x');
  const std::string jpeg = paste_jpeg();
  PasteHttpServer server([&](const std::string& path) -> ScriptedReply {
    if (path == "/stall" || path == "/stall-body") {
      // The head (and for one, the first part of the body), then nothing.
      ScriptedReply r;
      // The head promises 10000 bytes, which is under the 16384 allowed. The size limit therefore
      // cannot be what ends these downloads; the client is left waiting for bytes that do not
      // come.
      r.head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 10000\r\n";
      if (path == "/stall-body") r.body = jpeg;
      r.hold_open = true;
      return r;
    }
    if (path == "/announced") return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg + big);
    // No Content-Length: the body runs until the server closes.
    ScriptedReply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n";
    r.body = jpeg + big;
    // With pieces of 4096 bytes, four make exactly 16384 and the fifth goes over, so the limit is
    // passed in the middle of the stream.
    r.chunk_size = 4096;
    return r;
  });
  http::Limits limits;
  // The stall limit is far below the total limit of 20 s. Ending within 8 s, as checked below,
  // shows that the stall limit stopped the download.
  limits.stall_time = 1s;
  limits.total_timeout = 20s;
  limits.max_body_bytes = 16 * 1024;

  for (const std::string path : {"/stall", "/stall-body"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto got = download(server.url(path), limits);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Failed to download image: ")) << got.error();
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(listing().empty());
  }
  for (const std::string path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    auto got = download(server.url(path), limits);
    ASSERT_FALSE(got);
    // The same message is expected whether the length was announced in the head or only found out
    // while reading.
    EXPECT_EQ(got.error(), "Failed to read response: Maximum file size exceeded");
    EXPECT_TRUE(listing().empty());
  }
  // Counted once at the end: none of the four downloads may have added a row.
  EXPECT_EQ(file_rows(), 0);
}

TEST_F(UrlImport, ALibrarySwitchDuringTheDownloadWritesNothing) {
  const std::string jpeg = paste_jpeg();
  PasteHttpServer server([&](const std::string&) {
    ScriptedReply r = reply("200 OK", {"Content-Type: image/jpeg"}, jpeg);
    // Small pieces with a pause before each keep the body going for a while: every 640 bytes take
    // at least 400 ms. That leaves time to switch libraries before the download is complete.
    r.chunk_size = 64;
    r.chunk_delay = 40ms;
    return r;
  });
  const std::string library_a = *config::load_current_library_id();
  // The path follows the current library, so each one is read while its own library is current: A
  // here, B after the switch below.
  const std::string db_a = *db::current_db_path();
  const std::string library_b = switch_to_new_library("B");
  const std::string db_b = *db::current_db_path();
  // Back to A, so that the import starts there and the later switch to B is a real change.
  ASSERT_TRUE(call("switch_library", {{"id", library_a}}).ok);
  // Opens the database file by path on its own read-only connection, so either library can be
  // counted no matter which is current.
  auto count_rows = [](const std::string& db_file) {
    auto c = sqlite::Connection::open(db_file, SQLITE_OPEN_READONLY);
    auto v = c ? sqlite::query_value<std::int64_t>(*c, "SELECT COUNT(*) FROM afiles") : Result<std::int64_t>(-1);
    return v ? *v : -1;
  };
  const auto rows_a = count_rows(db_a), rows_b = count_rows(db_b);

  // invoke returns something to wait on, which leaves this thread free to switch libraries while
  // the command runs.
  auto pending = transport_.invoke(
      "import_url", {{"url", server.url("/slow.jpg")}, {"folderId", folder_id_}, {"folderPath", root_.string()}});
  // Without this wait the switch could come before the request was even sent, and the test would
  // not cover a download in progress.
  ASSERT_TRUE(server.wait_body_started());
  auto switched = lifecycle::switch_library_blocking(library_b);
  ASSERT_TRUE(switched) << switched.error();
  auto a = pending.wait();
  EXPECT_EQ(error_of(a), "Library changed");
  EXPECT_TRUE(listing().empty());
  // Both databases are checked, since a late write could land in the old library or in the new
  // one.
  EXPECT_EQ(count_rows(db_a), rows_a);
  EXPECT_EQ(count_rows(db_b), rows_b);
}

}  // namespace
}  // namespace vyx::testing_paste
