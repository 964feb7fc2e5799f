// The sidecar writer on a real library and real folders: the sidecar chosen, the values
// written (read back through exiftool and checked by xmllint), every refusal leaving the
// sidecar as it was with no temporary behind, encodings kept, the change check, faults at each
// step of the write, and the title dirty bits.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "core/json.hpp"

#include "metadata/files/sidecars.hpp"
#include "metadata/packets/packets.hpp"
#include "metadata/xmp/fields.hpp"
#include "metadata/xmp/sidecar_writer.hpp"
#include "platform/cloud.hpp"
#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_env.hpp"  // tests/t_sqlite
#include "xmp_sidecar_fixtures.hpp"

namespace vyx::xmp {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its standard output. status receives the raw pclose result,
// where zero means a normal exit with code 0; if popen fails it is not written, so callers preset
// it to a failing value.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// Enough for the shell as long as the path holds no single quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// What exiftool reads from a sidecar (first object of its JSON answer).
nlohmann::json exiftool_read(const fs::path& sidecar) {
  std::string out = run("exiftool -j -XMP:Rating -XMP:Subject -XMP:HierarchicalSubject -XMP:TagsList -XMP:PickLabel "
                        "-XMP:Good -XMP:Pick -XMP:Title -XMP:Description -XMP:Creator -XMP:Rights -XMP:Headline " +
                        quote(sidecar) + " 2>/dev/null");
  auto j = json::parse_value_or_discarded(out);
  // A missing tool or unreadable output gives an empty object, so a later lookup yields null and
  // the comparison fails instead of throwing.
  if (j.is_discarded() || !j.is_array() || j.empty()) return nlohmann::json::object();
  return j[0];
}

bool xmllint_ok(const fs::path& p) {
  int status = -1;
  run("xmllint --noout " + quote(p) + " 2>&1", &status);
  return status == 0;
}

// Text in another encoding through iconv(3).
std::string iconv_to(const std::string& text, const char* code) {
  iconv_t cd = ::iconv_open(code, "UTF-8");
  // Four output bytes per input byte is the upper bound: an ASCII byte becomes four in UTF-32. The
  // code names ending in LE or BE write no byte order mark, so the caller adds it. The unused tail
  // is cut off at the end.
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size(), out_left = out.size();
  char* o = out.data();
  ::iconv(cd, &in, &in_left, &o, &out_left);
  ::iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

class Writer : public ::testing::Test {
 public:  // the case tables set up through the fixture
  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(db::create_db());
    testing::internal::GetCapturedStdout();
    c_ = env_.raw();
    exec("INSERT INTO albums(id,name,path) VALUES(1,'a','" + dir_.path().string() + "')");
    exec("INSERT INTO afolders(id,album_id,name,path) VALUES(1,1,'a','" + dir_.path().string() + "')");
    add_file(1, "IMG_1.jpg");
    exec("UPDATE afiles SET rating=4, culling_flag=1, comments='Nice', is_favorite=1 WHERE id=1");
  }

  void exec(const std::string& sql) {
    auto r = c_.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
  // Inserts a row in folder 1 and, unless told otherwise, a small file to go with it. The name is
  // bound as a parameter, so quotes or odd bytes in it need no care here.
  void add_file(std::int64_t id, const std::string& name, bool on_disk = true) {
    auto r = sqlite::execute(c_, "INSERT INTO afiles(id,folder_id,name,size,file_type) VALUES(?1,1,?2,1,1)", id, name);
    ASSERT_TRUE(r) << r.error();
    if (on_disk) testkit::write_file(dir_ / name, "pixels");
  }
  // An id that already exists keeps its first name and parent because of OR IGNORE, which lets a
  // test attach the same tag again in a loop. The link itself is a plain insert and must succeed.
  void tag(std::int64_t file, std::int64_t id, const std::string& name, std::optional<std::int64_t> parent = {}) {
    (void)sqlite::execute(c_, "INSERT OR IGNORE INTO atags(id,name,parent_id) VALUES(?1,?2,?3)", id, name, parent);
    auto r = sqlite::execute(c_, "INSERT INTO afile_tags(file_id,tag_id) VALUES(?1,?2)", file, id);
    ASSERT_TRUE(r) << r.error();
  }
  // Gives -1 when the file has no row, which differs from a row with no bits set.
  std::int64_t dirty(std::int64_t file = 1) {
    auto v = sqlite::query_optional<std::int64_t>(c_, "SELECT dirty FROM axmp_imports WHERE file_id=?1", file);
    return v && *v ? **v : -1;
  }
  // Tests change the folder behind the program's back, so the cached listing is dropped before
  // each save; x.xmp only serves to name the folder and need not exist.
  SaveBatchResult save(std::vector<std::int64_t> ids = {1}, const SidecarWriterHooks& hooks = {}) {
    sidecars::invalidate_sidecar_dir_cache({dir_ / "x.xmp"});
    return write_xmp_sidecar(c_, ids, hooks);
  }
  bool temporaries_left() const {
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(".vyx-xmp-")) return true;
    return false;
  }
  // The sidecar named after the full file name, which the writer creates when none exists; the
  // stem-only form would be IMG_1.xmp.
  fs::path own() const { return dir_ / "IMG_1.jpg.xmp"; }

  testkit::TempDir dir_;
  db::test::DbEnv env_;
  // Declared after env_, so it is destroyed before the environment it came from.
  sqlite::Connection c_;
};

TEST_F(Writer, NewSidecarCarriesTheLibraryValues) {
  exec("UPDATE afiles SET e_title='Tour', e_headline='Head', e_artist='Ann\nBob', e_copyright='(c) Ann' WHERE id=1");
  tag(1, 1, "Places");
  tag(1, 2, "Paris", 1);
  tag(1, 3, "paris");  // another branch, same word: one subject, the first path's spelling
  tag(1, 4, "A|B");     // a name holding "|": a subject, no path
  // The bits add up to 481: the four title bits make 480 and bit 1 is not a title's. An UPDATE
  // needs an existing row; dirty() giving 1 later, not -1, shows there was one.
  exec("UPDATE axmp_imports SET dirty=32|64|128|256|1 WHERE file_id=1");
  auto r = save();
  ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
  EXPECT_EQ(r.saved_ids, std::vector<std::int64_t>{1});
  ASSERT_TRUE(fs::exists(own()));
  EXPECT_FALSE(temporaries_left());
  EXPECT_EQ(dirty(), 1);  // title bits cleared, the others left alone
  const std::string text = testkit::read_file(own());
  EXPECT_TRUE(text.starts_with("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF"));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  EXPECT_TRUE(xmllint_ok(own()));
  auto j = exiftool_read(own());
  EXPECT_EQ(j["Rating"], 4);
  // Four tags give three subjects: paris and Places|Paris end in the same word, and paths are
  // ordered without regard to case, so paris comes first and its spelling is used. A|B is absent
  // from the paths below, where the bar separates levels.
  EXPECT_EQ(j["Subject"], nlohmann::json::array({"A|B", "paris", "Places"}));
  EXPECT_EQ(j["HierarchicalSubject"], nlohmann::json::array({"paris", "Places", "Places|Paris"}));
  EXPECT_EQ(j["Title"], "Tour");
  EXPECT_EQ(j["Headline"], "Head");
  EXPECT_EQ(j["Creator"], nlohmann::json::array({"Ann", "Bob"}));
  EXPECT_EQ(j["Rights"], "(c) Ann");
  EXPECT_EQ(j["Description"], "Nice");
  EXPECT_EQ(j["Good"], true);
}

TEST_F(Writer, SubjectsAreUniqueByUnicodeCase) {
  tag(1, 1, "Éclair");
  tag(1, 2, "éclair");
  tag(1, 3, "Zed|Dead");
  auto r = save();
  ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
  auto fields = read_xmp_fields(testkit::read_file(own()));
  ASSERT_TRUE(fields);
  auto j = exiftool_read(own());
  // The two spellings fold to one subject, while the paths keep both. The folding has to know É
  // and é as a pair, which plain ASCII lowering would not.
  EXPECT_EQ(j["Subject"], nlohmann::json::array({"Zed|Dead", "Éclair"}));
  EXPECT_EQ(j["HierarchicalSubject"], nlohmann::json::array({"Éclair", "éclair"}));
  EXPECT_EQ(fields->flags.hierarchical, (std::vector<std::string>{"Éclair", "éclair"}));
}

TEST_F(Writer, ExistingSidecarsKeepTheirForeignContent) {
  for (const auto& [name, text] : test::field_sidecars()) {
    SCOPED_TRACE(name);
    testkit::write_file(own(), text);
    // The tags are linked anew in each round and unlinked at the end of it, so that a round does
    // not insert the same links twice.
    tag(1, 10, "Places");
    tag(1, 11, "Paris", 10);
    auto r = save();
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
    const std::string out = testkit::read_file(own());
    EXPECT_TRUE(xmllint_ok(own()));
    auto j = exiftool_read(own());
    EXPECT_EQ(j["Rating"], 4);
    EXPECT_EQ(j["Description"], "Nice");
    EXPECT_EQ(j["HierarchicalSubject"], nlohmann::json::array({"Places", "Places|Paris"}));
    if (name == "digikam") {
      EXPECT_EQ(j["TagsList"], nlohmann::json::array({"Places", "Places/Paris"}));
      EXPECT_EQ(j["PickLabel"], 3);
    }
    // Everything before the first owned property of the original is kept as it was.
    EXPECT_EQ(out.substr(0, 40), text.substr(0, 40));
    exec("DELETE FROM afile_tags");
  }
}

TEST_F(Writer, EncodingsAreKept) {
  struct Case {
    const char* code;
    std::string mark;
  };
  // The marks containing zero bytes need an explicit length, or the string would end at the first
  // zero. The UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so having both rows
  // checks that they are told apart.
  const std::vector<Case> cases = {{"UTF-16LE", std::string("\xFF\xFE", 2)},
                                   {"UTF-16BE", std::string("\xFE\xFF", 2)},
                                   {"UTF-32BE", std::string("\x00\x00\xFE\xFF", 4)},
                                   {"UTF-32LE", std::string("\xFF\xFE\x00\x00", 4)},
                                   {"UTF-8", "\xEF\xBB\xBF"}};
  // The emoji needs a surrogate pair in UTF-16 and four bytes in UTF-8, so the text tests more
  // than characters of one unit.
  exec("UPDATE afiles SET comments='Nice 😀 café' WHERE id=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // exiftool reads UTF-16 and UTF-32 sidecars inside an xpacket wrapper: the exiftool-shaped one.
    const std::string source = test::exiftool_sidecar();
    std::string body = std::string(c.code) == "UTF-8" ? source : iconv_to(source, c.code);
    testkit::write_file(own(), c.mark + body);
    auto r = save();
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
    const std::string bytes = testkit::read_file(own());
    EXPECT_TRUE(bytes.starts_with(c.mark));
    auto text = packets::decode_xmp_bytes(bytes);
    ASSERT_TRUE(text);
    auto fields = read_xmp_fields(*text);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->flags.comments, "Nice 😀 café");
    // Encoding the decoded text again and comparing bytes checks the entire file, not just the
    // field read above: a single unit in the wrong byte order would show.
    EXPECT_EQ(bytes.substr(c.mark.size()), std::string(c.code) == "UTF-8" ? *text : iconv_to(*text, c.code));
    // exiftool does not read UTF-32 sidecars (even its input copy); iconv's bytes stand in there.
    if (!std::string(c.code).starts_with("UTF-32")) {
      EXPECT_EQ(exiftool_read(own())["Rating"], 4);
    }
  }
}

TEST_F(Writer, RefusalsLeaveTheSidecarAlone) {
  struct Case {
    std::string_view name;
    std::function<void(Writer&)> setup;
    std::string error;
  };
  const std::string xmp = test::exiftool_sidecar();
  // Rows run from the media to the sidecar to its contents. The oversized file is 16 MiB plus one
  // byte. The undecodable one has a UTF-16LE mark, then the high surrogate D800 followed by an
  // ordinary character where a low surrogate is required. Messages start with the stored name, so
  // the first two rows show that name instead of IMG_1.jpg.
  const std::vector<Case> cases = {
      {"stored name with a separator", [](Writer& w) { w.exec("UPDATE afiles SET name='x/IMG_1.jpg' WHERE id=1"); },
       "x/IMG_1.jpg: Invalid catalog filename"},
      {"stored name ..", [](Writer& w) { w.exec("UPDATE afiles SET name='..' WHERE id=1"); }, "..: Invalid catalog filename"},
      {"media is a folder",
       [](Writer& w) {
         fs::remove(w.dir_ / "IMG_1.jpg");
         fs::create_directory(w.dir_ / "IMG_1.jpg");
       },
       "IMG_1.jpg: Original media is unavailable locally"},
      {"media is a link",
       [](Writer& w) {
         fs::remove(w.dir_ / "IMG_1.jpg");
         testkit::write_file(w.dir_ / "real.jpg", "x");
         fs::create_symlink(w.dir_ / "real.jpg", w.dir_ / "IMG_1.jpg");
       },
       "IMG_1.jpg: Original media is unavailable locally"},
      {"media missing", [](Writer& w) { fs::remove(w.dir_ / "IMG_1.jpg"); }, "IMG_1.jpg: No such file or directory (os error 2)"},
      {"sidecar is a folder", [](Writer& w) { fs::create_directory(w.own()); },
       "IMG_1.jpg: Sidecar is not an available regular local file"},
      {"sidecar is a link",
       [&xmp](Writer& w) {
         // The target holds a sidecar that would otherwise be accepted, so only its being a link
         // can cause the refusal.
         testkit::write_file(w.dir_ / "elsewhere.xmp", xmp);
         fs::create_symlink(w.dir_ / "elsewhere.xmp", w.own());
       },
       "IMG_1.jpg: Sidecar is not an available regular local file"},
      {"sidecar read-only",
       [&xmp](Writer& w) {
         testkit::write_file(w.own(), xmp);
         ::chmod(w.own().c_str(), 0444);
       },
       "IMG_1.jpg: Sidecar is read-only"},
      {"sidecar too large", [](Writer& w) { testkit::write_file(w.own(), std::string(16 * 1024 * 1024 + 1, ' ')); },
       "IMG_1.jpg: XMP exceeds 16 MiB"},
      {"sidecar not decodable",
       [](Writer& w) { testkit::write_file(w.own(), std::string("\xFF\xFE\x00\xD8<\x00", 6)); },
       "IMG_1.jpg: Invalid or oversized XMP text encoding"},
      {"packet marked read-only",
       [&xmp](Writer& w) {
         std::string ro = xmp;
         ro.replace(ro.find("end='w'"), 7, "end='r'");
         testkit::write_file(w.own(), ro);
       },
       "IMG_1.jpg: XMP packet is marked read-only"},
      {"named subject",
       [&xmp](Writer& w) {
         std::string named = xmp;
         named.replace(named.find("rdf:about=''"), 12, "rdf:about='uuid:7'");
         testkit::write_file(w.own(), named);
       },
       "IMG_1.jpg: Named RDF subjects require manual resolution; original sidecar retained"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with an empty folder and the original name, since earlier rows leave links,
    // folders or a changed name behind.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    exec("UPDATE afiles SET name='IMG_1.jpg' WHERE id=1");
    testkit::write_file(dir_ / "IMG_1.jpg", "pixels");
    c.setup(*this);
    std::optional<std::string> before;
    // is_regular_file follows links, so in the link row this reads the target and the later
    // comparison guards it too. Rows without a sidecar file have nothing to compare.
    if (fs::is_regular_file(own())) before = testkit::read_file(own());
    auto r = save();
    EXPECT_TRUE(r.saved_ids.empty());
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].file_id, 1);
    EXPECT_EQ(r.failures[0].error, c.error);
    if (before) {
      EXPECT_EQ(testkit::read_file(own()), *before);
    }
    EXPECT_FALSE(temporaries_left());
    ::chmod(own().c_str(), 0644);
  }
}

TEST_F(Writer, OnlineOnlyFilesAreRefused) {
  testkit::write_file(own(), test::exiftool_sidecar());
  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  // The fake answers for as long as scoped lives, so files count as online-only by being marked,
  // though their bytes are on disk.
  platform::ScopedCloudPlaceholders scoped(fake);
  fake->mark(own());
  auto r = save();
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].error, "IMG_1.jpg: Sidecar is not an available regular local file");
  // The sidecar is still marked here, so getting the media message shows that the media is checked
  // first.
  fake->mark(dir_ / "IMG_1.jpg");
  r = save();
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].error, "IMG_1.jpg: Original media is unavailable locally");
  EXPECT_EQ(testkit::read_file(own()), test::exiftool_sidecar());
}

TEST_F(Writer, InvalidMediaNameIsRefused) {
  const std::string bad = "IMG_\xFF.jpg";
  // The byte FF cannot occur in UTF-8. The file does exist on disk, so it is the name that is
  // refused and not missing media.
  add_file(2, bad);
  auto r = save({2});
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].error, bad + ": Invalid media filename");
}

TEST_F(Writer, StemOnlySidecarSharedByTwoFiles) {
  exec("UPDATE afiles SET name='IMG_1.CR2' WHERE id=1");
  fs::rename(dir_ / "IMG_1.jpg", dir_ / "IMG_1.CR2");
  // Differs from IMG_1.CR2 only in the extension, so IMG_1.xmp could belong to either file and
  // neither may write it.
  add_file(2, "IMG_1.JPG");
  const std::string stem_only = test::darktable_sidecar();
  testkit::write_file(dir_ / "IMG_1.xmp", stem_only);
  auto r = save({1, 2});
  ASSERT_EQ(r.failures.size(), 2u);
  for (const auto& f : r.failures) EXPECT_TRUE(f.error.ends_with(std::string(kSharedStemSidecar))) << f.error;
  EXPECT_EQ(testkit::read_file(dir_ / "IMG_1.xmp"), stem_only);

  // With a sidecar named after its full file name, file 1 no longer depends on the shared one,
  // which stays untouched.
  testkit::write_file(dir_ / "IMG_1.CR2.xmp", test::exiftool_sidecar());
  r = save({1});
  EXPECT_EQ(r.saved_ids, std::vector<std::int64_t>{1});
  EXPECT_EQ(exiftool_read(dir_ / "IMG_1.CR2.xmp")["Rating"], 4);
  EXPECT_EQ(testkit::read_file(dir_ / "IMG_1.xmp"), stem_only);
}

TEST_F(Writer, StemOnlySidecarOfOneFileIsUsed) {
  testkit::write_file(dir_ / "IMG_1.xmp", test::digikam_sidecar());
  auto r = save();
  EXPECT_EQ(r.saved_ids, std::vector<std::int64_t>{1});
  // An existing stem-only sidecar is edited in place instead of a second one being created beside
  // it.
  EXPECT_FALSE(fs::exists(own()));
  EXPECT_EQ(exiftool_read(dir_ / "IMG_1.xmp")["Rating"], 4);
}

TEST_F(Writer, ChangedMeanwhileIsRefused) {
  testkit::write_file(own(), test::exiftool_sidecar());
  const std::string theirs = test::lightroom_sidecar();
  SidecarWriterHooks hooks;
  // Runs between the reading of the sidecar and the comparison before the replacement, where
  // another program might save. The other version must win.
  hooks.before_compare = [&](const fs::path& p) { testkit::write_file(p, theirs); };
  auto r = save({1}, hooks);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].error, "IMG_1.jpg: " + std::string(kSidecarChanged));
  EXPECT_EQ(testkit::read_file(own()), theirs);
  EXPECT_FALSE(temporaries_left());
}

TEST_F(Writer, FaultAtEveryStepKeepsTheOldSidecar) {
  using platform::WriteStep;
  for (bool existing : {true, false}) {
    for (WriteStep step : {WriteStep::create, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(step)) + (existing ? " existing" : " new"));
      fs::remove(own());
      if (existing) testkit::write_file(own(), test::exiftool_sidecar());
      SidecarWriterHooks hooks;
      hooks.fault = [step](WriteStep s) -> Status {
        // In the steps after create a temporary already exists when the failure comes, so the
        // check for leftovers also tests the cleanup.
        if (s == step) return fail("injected");
        return ok();
      };
      auto r = save({1}, hooks);
      ASSERT_EQ(r.failures.size(), 1u);
      EXPECT_EQ(r.failures[0].error, "IMG_1.jpg: injected");
      EXPECT_EQ(fs::exists(own()), existing);
      if (existing) {
        EXPECT_EQ(testkit::read_file(own()), test::exiftool_sidecar());
      }
      EXPECT_FALSE(temporaries_left());
    }
  }
}

TEST_F(Writer, NewSidecarNeverReplacesOneThatAppeared) {
  SidecarWriterHooks hooks;
  hooks.fault = [this](platform::WriteStep s) -> Status {
    // The hook does not fail the step; it only lets another file appear at the last moment. The
    // write must then stop with errno 17 and not overwrite it, which a plain rename would do.
    if (s == platform::WriteStep::rename) testkit::write_file(own(), "someone else's");
    return ok();
  };
  auto r = save({1}, hooks);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].error, "IMG_1.jpg: File exists (os error 17)");
  EXPECT_EQ(testkit::read_file(own()), "someone else's");
  EXPECT_FALSE(temporaries_left());
}

TEST_F(Writer, TitleDirtyBits) {
  testkit::write_file(own(), test::lightroom_sidecar());
  exec("UPDATE afiles SET e_title='Library title', e_headline='Library headline' WHERE id=1");
  // Clear bits: an existing sidecar keeps its own title and headline.
  auto r = save();
  ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
  auto j = exiftool_read(own());
  EXPECT_EQ(j["Title"], "Sunset");
  EXPECT_EQ(j["Headline"], "Old headline");

  // Set bits: written, then cleared; a title changed while writing keeps its bit.
  exec("INSERT INTO axmp_imports(file_id,dirty) VALUES(1, 32|64) ON CONFLICT(file_id) DO UPDATE SET dirty=32|64");
  SidecarWriterHooks hooks;
  // The title changes after its value was taken for this write. The sidecar gets the older Library
  // title, so clearing bit 32 would lose Newer; the headline did not change and its bit 64 is
  // cleared, which leaves 32.
  hooks.before_compare = [this](const fs::path&) { exec("UPDATE afiles SET e_title='Newer' WHERE id=1"); };
  r = save({1}, hooks);
  ASSERT_TRUE(r.failures.empty()) << r.failures[0].error;
  j = exiftool_read(own());
  EXPECT_EQ(j["Title"], "Library title");
  EXPECT_EQ(j["Headline"], "Library headline");
  EXPECT_EQ(dirty(), 32);
  // The French title is still there.
  EXPECT_NE(testkit::read_file(own()).find("Coucher de soleil"), std::string::npos);
}

TEST_F(Writer, BatchOrderRepeatsAndUnknownIds) {
  add_file(2, "IMG_2.jpg");
  // An unknown id does not stop the batch, and a repeated id is saved and reported twice, in the
  // order given.
  auto r = save({1, 999, 1, 2});
  EXPECT_EQ(r.saved_ids, (std::vector<std::int64_t>{1, 1, 2}));
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].file_id, 999);
  EXPECT_EQ(r.failures[0].error, "File #999: Query returned no rows");
  // The second write of file 1 edited the first one's sidecar: two Descriptions.
  const std::string text = testkit::read_file(own());
  std::size_t count = 0;
  for (std::size_t at = text.find("<rdf:Description"); at != std::string::npos; at = text.find("<rdf:Description", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(fs::exists(dir_ / "IMG_2.jpg.xmp"));
}

TEST(SidecarWritable, ReadsTheBytes) {
  testkit::TempDir d;
  testkit::write_file(d / "a.xmp", "abc");
  EXPECT_EQ(check_sidecar_writable(d / "a.xmp"), "abc");
  // Exactly 16 MiB is still accepted; the refusal test covers one byte more.
  testkit::write_file(d / "b.xmp", std::string(16 * 1024 * 1024, 'x'));
  auto full = check_sidecar_writable(d / "b.xmp");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 16u * 1024 * 1024);
  EXPECT_EQ(check_sidecar_writable(d / "missing.xmp").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vyx::xmp
