/*
 * Drives the clipboard, dropped-bytes and drag imports against a temporary library folder, with an
 * in-memory clipboard in place of the desktop's. Some tests call the blocking paste functions
 * directly, so that they can pass a fake clock or replace the import steps; others send commands
 * through the transport and read the JSON answer. Both ways see the same clipboard object. Failed
 * imports are checked twice, by their message and by the folder listing, because a refused picture
 * or file must leave nothing behind.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "paste_fixture.hpp"
#include "paste_http_server.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "t_cmds/paste/paste_import.hpp"
#include "t_cmds/services.hpp"
#include "t_image/decode.hpp"

namespace vyx::testing_paste {
namespace {

// `board_` is shared: the direct calls receive its pointer and the commands reach it through the
// managed services, so one `set_...` call prepares both.
class ClipboardPaste : public PasteFixture {
 protected:
  // The process services are copied and only the clipboard is replaced; the other services stay
  // those of the process. They are handed to the transport before a test sends its first command.
  void SetUp() override {
    PasteFixture::SetUp();
    cmds::Services services = cmds::Services::process();
    services.clipboard = board_;
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  // Binds the library anew for each paste. The check is an `EXPECT` because a fatal assertion
  // cannot be used in a function that returns a value.
  Result<std::vector<db::AFile>> paste(const paste::ImportSteps& steps, const Clock& clock) {
    auto library = paste::bind_current_library();
    EXPECT_TRUE(library);
    return paste::import_clipboard_blocking(board_.get(), {folder_id_, root_.string()}, false, *library, steps, clock);
  }
  // Runs the program's own steps, so files are really copied and rows really stored.
  Result<std::vector<db::AFile>> paste(const Clock& clock = system_clock()) {
    return paste(paste::program_import_steps(), clock);
  }
  // Source files live in their own temporary folder, apart from `root_`, so they do not show up in
  // the listings of the import folder.
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = source_.path() / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Formats the clock's time in the local time zone, as the pasted pictures are named, for example
  // 20240131_235959. A stamp in UTC would fail on machines in other zones.
  static std::string local_stamp(const FakeClock& clock) {
    std::time_t t = clock.now_unix_seconds().count();
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
  }

  std::shared_ptr<clipboard::MemoryProvider> board_ = std::make_shared<clipboard::MemoryProvider>();
  testkit::TempDir source_;
};

// The four channels differ within a pixel, and alpha varies too, so swapped channels or a lost
// alpha would show. Pixel 5 is 150, 195, 5, 250. The buffer holds w * h * 4 bytes, 24 for a 3 by 2
// picture.
clipboard::ClipboardBitmap paste_bitmap(std::uint64_t w, std::uint64_t h) {
  clipboard::ClipboardBitmap b{w, h, {}};
  for (std::uint64_t i = 0; i < w * h; ++i)
    b.rgba.insert(b.rgba.end(), {std::uint8_t(i * 30), std::uint8_t(200 - i), std::uint8_t(i), std::uint8_t(255 - i)});
  return b;
}

TEST_F(ClipboardPaste, PicturesBecomeNewPngFiles) {
  FakeClock clock;
  const std::string stamp = local_stamp(clock);

  // Nothing on the clipboard: nothing to paste, nothing written.
  auto empty = paste(clock);
  // An empty clipboard is a success with no rows, not an error.
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(paste::has_importable_clipboard_blocking(board_.get()));

  const auto bitmap = paste_bitmap(3, 2);
  board_->set_bitmap(bitmap);
  EXPECT_TRUE(paste::has_importable_clipboard_blocking(board_.get()));
  // Both pastes see the same second, so the second picture would get the first one's name; it
  // takes the suffix (1) and the first file stays.
  for (const std::string& name : {"IMG_" + stamp + ".png", "IMG_" + stamp + "(1).png"}) {
    auto rows = paste(clock);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].name, name);
    EXPECT_EQ((*rows)[0].folder_id, folder_id_);
    // Reading the saved file back proves that the pixels, alpha included, survive the PNG
    // unchanged.
    auto decoded = image::decode_image_file(root_ / name);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(image::to_rgba8(*decoded).bytes(), bitmap.rgba);
  }
  EXPECT_EQ(file_rows(), 2);

  struct Bad {
    clipboard::ClipboardBitmap bitmap;
    std::string error;
  };
  auto short_rows = paste_bitmap(3, 2);
  // One byte short: 23 where 3 * 2 * 4 = 24 are needed.
  short_rows.rgba.pop_back();
  // 2^32 is the first size that no longer fits in 32 bits, so it is refused by name. In the third
  // entry both sides fit, but width * height * 4 exceeds 64 bits; the four bytes given must not be
  // taken for a match of a wrapped product.
  const std::vector<Bad> bad = {
      {{std::uint64_t{1} << 32, 1, {}}, "Clipboard image width is too large"},
      {{1, std::uint64_t{1} << 32, {}}, "Clipboard image height is too large"},
      {{(std::uint64_t{1} << 32) - 1, (std::uint64_t{1} << 32) - 1, {1, 2, 3, 4}}, "Clipboard image data is invalid"},
      {short_rows, "Clipboard image data is invalid"},
  };
  // Taken once before all the failing pastes and compared after the last of them, so a file left
  // by any one would be noticed.
  const auto before = listing();
  for (const auto& b : bad) {
    board_->set_bitmap(b.bitmap);
    auto r = paste(clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
  board_->set_read_failure("the owner went away");
  auto unreadable = paste(clock);
  ASSERT_FALSE(unreadable);
  // The provider's own message is kept behind a fixed prefix. The query below has no way to report
  // it and answers false.
  EXPECT_EQ(unreadable.error(), "Failed to read clipboard image: the owner went away");
  EXPECT_FALSE(paste::has_importable_clipboard_blocking(board_.get()));

  // No folder: the picture is not written into the working folder.
  board_->set_read_failure("");
  board_->set_bitmap(bitmap);
  auto library = paste::bind_current_library();
  ASSERT_TRUE(library);
  // Called directly because the `paste` helper fills in `root_`. An empty folder joined with a
  // file name gives a relative path, which would land in the working folder; hence the look there
  // afterwards.
  auto nowhere = paste::import_clipboard_blocking(board_.get(), {folder_id_, ""}, false, *library, paste::program_import_steps(), clock);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "Failed to save clipboard image");
  EXPECT_FALSE(fs::exists(fs::current_path() / ("IMG_" + stamp + ".png")));
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(file_rows(), 2);
}

// The copied-file road with its steps watched: which paths reach the pairing, which units are
// copied how, and which outcome the paste answers.
TEST_F(ClipboardPaste, CopiedFilesGoThroughTheImportSteps) {
  // Only the first file holds a real JPEG. The steps are replaced below and do not open their
  // sources, so a single letter is enough for the pair.
  const fs::path a = put("a.jpg", paste_jpeg()), still = put("b.heic", "x"), video = put("b.mov", "y");
  // Two traps with a media extension: a folder named like a picture, and a path that is never
  // created.
  const fs::path notes = put("notes.txt", "n"), folder = source_.path() / "dir.jpg";
  fs::create_directories(folder);
  const fs::path gone = source_.path() / "gone.jpg";

  struct Scenario {
    std::string name;
    std::vector<fs::path> listed;
    bool pair_fails = false, lone_fails = false, list_fails = false;
    Result<std::size_t> outcome;  // rows answered, or the message
    bool lists_dir = true;
  };
  // The first picture is listed twice and the text file sits between, to show that repeats and
  // non-media names go while the order of first appearance stays.
  const std::vector<fs::path> all = {a, notes, a, still, video, gone, folder};
  // In the first scenario the three rows are one lone picture plus the two halves of the pair. In
  // the second the lone picture is copied, yet the paste still answers the pair's failure, with a
  // prefix that a lone failure does not get.
  const std::vector<Scenario> scenarios = {
      {"all copied", all, false, false, false, std::size_t{3}},
      {"pair failed, lone copied", all, true, false, false, fail("clipboard_pair_failed: no stem")},
      {"lone failed alone", {a, notes}, false, true, false, fail("copy refused"), false},
      {"only non-media files", {notes}, false, false, false, std::size_t{0}, false},
      {"listing failed", all, false, false, true, fail("cannot list")},
  };
  board_->set_bitmap(paste_bitmap(2, 2));  // never looked at while files are listed
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> listed;
    for (const auto& p : s.listed) listed.push_back(p.string());
    board_->set_files(listed);

    std::vector<std::string> paired_input, lone_copied, collected;
    int listings = 0;
    std::size_t rows_paired = 0;
    paste::ImportSteps steps;
    // Stands in for the pairing: the video is not a unit of its own but the companion of the
    // still. The missing file and the folder remain as lone units, so it is left to the paste to
    // skip them.
    steps.pair_sources = [&](const std::vector<std::string>& paths, bool) {
      paired_input = paths;
      std::vector<paste::ImportUnit> units;
      for (const auto& p : paths) {
        if (p == video.string()) continue;
        units.push_back({p, p == still.string() ? std::optional(video.string()) : std::nullopt});
      }
      return units;
    };
    // The name "taken" marks this set, so that the pair step can prove it received the listing
    // made here and not an empty one.
    steps.list_dir = [&](const std::string& dir) -> Result<paste::ReservedStems> {
      EXPECT_EQ(dir, root_.string());
      ++listings;
      if (s.list_fails) return fail("cannot list");
      return paste::ReservedStems{"taken"};
    };
    steps.import_pair = [&](const paste::ImportUnit& u, std::int64_t, const std::string&, paste::ReservedStems& reserved)
        -> Result<std::vector<db::AFile>> {
      EXPECT_TRUE(reserved.count("taken"));
      if (s.pair_fails) return fail("no stem");
      db::AFile p, c;
      p.name = fs::path(u.primary).filename();
      c.name = fs::path(*u.companion).filename();
      return std::vector<db::AFile>{p, c};
    };
    // Records the source before it may fail, so a refused copy is still counted as tried. The row
    // gets a full path besides its name, which lets the check on `collected` tell the two apart.
    steps.import_lone = [&](const std::string& src, std::int64_t id, const std::string&) -> Result<db::AFile> {
      EXPECT_EQ(id, folder_id_);
      lone_copied.push_back(src);
      if (s.lone_fails) return fail("copy refused");
      db::AFile f;
      f.name = fs::path(src).filename();
      f.file_path = (root_ / f.name).string();
      return f;
    };
    steps.collect_name = [&](paste::ReservedStems&, const std::string& path) { collected.push_back(path); };
    // Keeps the number of rows that reach the final pairing. On success it must equal the number
    // answered, so pair rows and lone rows arrive there together.
    steps.pair_rows = [&](std::int64_t, const std::vector<db::AFile>& rows, bool) -> Status {
      rows_paired = rows.size();
      return ok();
    };

    auto got = paste(steps, system_clock());
    if (s.outcome) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->size(), *s.outcome);
      EXPECT_EQ(rows_paired, *s.outcome);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), s.outcome.error());
    }
    if (s.listed == all) {
      // The repeat and the text file are gone, while the missing file and the folder are still
      // there: whether a path is a regular file is decided after the pairing.
      EXPECT_EQ(paired_input, (std::vector<std::string>{a.string(), still.string(), video.string(), gone.string(),
                                                        folder.string()}));
      // One listing serves the whole paste; the reserved names are carried on from there.
      EXPECT_EQ(listings, 1);
      if (!s.list_fails) {
        // Only a regular file is copied alone; its new name is reserved for later pairs.
        EXPECT_EQ(lone_copied, std::vector<std::string>{a.string()});
        EXPECT_EQ(collected, std::vector<std::string>{"a.jpg"});
      }
    } else {
      // These lists yield no unit with a companion, so the folder is not read at all.
      EXPECT_EQ(listings, 0);
    }
  }
  // The replaced steps write nothing. An empty folder and no rows show that the paste itself
  // copies and stores nothing outside its steps.
  EXPECT_EQ(file_rows(), 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(ClipboardPaste, HasImportableLooksForRegularMediaFiles) {
  const fs::path a = put("a.jpg", paste_jpeg()), notes = put("notes.txt", "n");
  // One regular media file is enough, whatever stands beside it. A media name without a file
  // behind it does not count, nor does a folder.
  const std::vector<std::pair<std::vector<std::string>, bool>> lists = {
      {{notes.string()}, false},
      {{notes.string(), a.string()}, true},
      {{(source_.path() / "gone.jpg").string()}, false},
      {{source_.path().string()}, false},
  };
  for (const auto& [files, importable] : lists) {
    board_->set_files(files);
    EXPECT_EQ(paste::has_importable_clipboard_blocking(board_.get()), importable) << files.back();
  }
  board_->set_bitmap(paste_bitmap(1, 1));
  // The last list held only a folder, so this answer comes from the bitmap.
  EXPECT_TRUE(paste::has_importable_clipboard_blocking(board_.get()));
  EXPECT_EQ(call("has_importable_clipboard").json, "true");
}

TEST_F(ClipboardPaste, DroppedBytes) {
  const std::string jpeg = paste_jpeg();
  // Occupies the name that one of the cases asks for; its content is checked at the end to show
  // that it was not overwritten.
  std::ofstream(root_ / "photo.jpg", std::ios::binary) << "mine";
  struct Case {
    std::string bytes, name, saved, error;
  };
  // Only the last part of a dropped name is used, so "../../escape.jpg" is saved inside the folder
  // as "escape.jpg". Blank names, "dir/" and ".." leave no usable name and are refused. For the
  // text file the full target path appears in the message.
  const std::vector<Case> cases = {
      {"", "empty.jpg", "", "Dropped file is empty"},
      {jpeg, "   ", "", "Failed to save dropped file"},
      {jpeg, "dir/", "", "Failed to save dropped file"},
      {jpeg, "..", "", "Failed to save dropped file"},
      {jpeg, "photo.jpg", "photo(1).jpg", ""},
      {jpeg, "../../escape.jpg", "escape.jpg", ""},
      {"text", "notes.txt", "", "Unsupported file type: " + (root_ / "notes.txt").string()},
  };
  // Grows by one for each accepted case. A row added by a refused case would make the count wrong
  // at the next accepted one.
  std::int64_t rows = file_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = listing();
    auto a = call("import_file_bytes", {{"bytes", std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())},
                                        {"name", c.name}, {"folderId", folder_id_}, {"folderPath", root_.string()}});
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(a), c.error);
      // Holds for the unsupported type too, whose message already names a path in the folder: no
      // file may remain there.
      EXPECT_EQ(listing(), before);
      continue;
    }
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["name"], c.saved);
    EXPECT_EQ(file_rows(), ++rows);
    std::ifstream in(root_ / c.saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
  std::ifstream mine(root_ / "photo.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  // Where a single ".." would have led.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.jpg"));

  // A folder that is not there, or no folder at all: nothing is made anywhere.
  const fs::path working = fs::current_path();
  // A missing absolute folder, an empty one, and a relative one that must not be resolved against
  // the working folder.
  for (const std::string& folder : {(root_ / "gone").string(), std::string(), std::string("photos")}) {
    SCOPED_TRACE(folder);
    ::testing::internal::CaptureStderr();
    auto a = call("import_file_bytes", {{"bytes", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())},
                                        {"name", "x.jpg"}, {"folderId", folder_id_}, {"folderPath", folder}});
    // The caller gets the general message, while the cause goes to stderr. The capture is ended
    // before the checks so that it holds the output of this call alone.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_of(a), "Failed to save dropped file");
    EXPECT_NE(err.find("Failed to create file: "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(working / "x.jpg"));
  }
  EXPECT_FALSE(fs::exists(root_ / "gone"));
}

TEST_F(ClipboardPaste, DragPayloadAndDragImportReadTheClipboardText) {
  const std::string jpeg = paste_jpeg();
  PasteHttpServer server([&](const std::string&) { return reply("200 OK", {"Content-Type: image/jpeg"}, jpeg); });
  const std::vector<std::pair<std::optional<std::string>, json::Value>> texts = {
      {"  https://example.com/a.jpg  ", "https://example.com/a.jpg"},
      {"\thttp://example.com/b.png\n", "http://example.com/b.png"},
      {"HTTPS://example.com/a.jpg", nullptr},
      {"ftp://example.com/a.jpg", nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& [text, url] : texts) {
    board_->set_text(text);
    auto a = call("get_drag_payload");
    ASSERT_TRUE(a.ok) << a.json;
    // The texts are compared, not parsed values, so the order of the keys counts as well. A
    // missing URL is written as null and not left out.
    EXPECT_EQ(a.json, json::Ordered({{"filePaths", json::Ordered::array()}, {"url", url}}).dump());
    if (url.is_null()) {
      auto d = call("import_from_drag", {{"folderId", folder_id_}, {"folderPath", root_.string()}});
      EXPECT_EQ(error_of(d), "No image URL found in drag pasteboard");
    }
  }
  // The text ends at the zero byte: with "tail" attached, the saved name would not be
  // "dragged.jpg".
  board_->set_text(std::string("  ") + server.url("/dragged.jpg") + std::string(1, '\0') + "tail");
  auto d = call("import_from_drag", {{"folderId", folder_id_}, {"folderPath", root_.string()}});
  ASSERT_TRUE(d.ok) << d.json;
  EXPECT_EQ(d.value()["name"], "dragged.jpg");
  EXPECT_EQ(listing(), std::set<std::string>{"dragged.jpg"});
}

}  // namespace
}  // namespace vyx::testing_paste
