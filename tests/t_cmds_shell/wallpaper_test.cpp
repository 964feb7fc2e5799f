// set_desktop_wallpaper: which file is set, the refusals, and each desktop's setter: GSettings
// read back by the `gsettings` program (keyfile back end, schemas of the system or compiled
// here), and the setter programs of XFCE and KDE through a runner that records their argv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/cloud.hpp"
#include "platform/process.hpp"
#include "platform/wallpaper.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit/testkit.hpp"

namespace vyx::testing_shell {
namespace {

namespace fs = std::filesystem;

// The text is no real image: these tests need a path that exists as a regular file, not one that
// decodes. The temporary stream closes at the end of its statement, so the content is on disk
// before the path is returned. The parent folder must exist already, since opening a stream makes
// none.
fs::path touch(const fs::path& path) {
  std::ofstream(path) << "picture";
  return path;
}

// A failed command becomes text instead of stopping the test, so the caller's EXPECT_EQ fails with
// the reason shown in place of the expected output.
std::string run(const std::vector<std::string>& argv) {
  auto out = platform::run_command(argv);
  return out ? *out : "(failed: " + out.error().text() + ")";
}

std::string uri(const fs::path& p) { return "'file://" + p.string() + "'\n"; }

class Wallpaper : public ::testing::Test {
 protected:
  // Copies the process's services and swaps only the wallpaper setter. It must run before set(); a
  // later call in the same test takes over, which the tests with more than one desktop rely on.
  void use(std::shared_ptr<platform::Wallpaper> setter) {
    cmds::Services services = cmds::Services::process();
    services.wallpaper = std::move(setter);
    transport_.states().manage(std::make_shared<cmds::Services>(services));
  }
  // Without a companion the key is left out of the arguments altogether, which is a different
  // request from a blank one such as "  ".
  cmds::Answer set(const fs::path& file, std::optional<std::string> companion = std::nullopt) {
    json::Value args = {{"filePath", file.string()}};
    if (companion) args["companionPath"] = *companion;
    return transport_.call("set_desktop_wallpaper", args);
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }

  testkit::TempDir dir_;
  cmds::TestTransport transport_;
};

TEST_F(Wallpaper, TheCompanionIsSetWhenItIsThere) {
  auto recorded = std::make_shared<platform::RecordingWallpaper>();
  use(recorded);
  auto raw = touch(at("shot.cr2"));
  auto jpeg = touch(at("shot.jpg"));
  struct Case {
    std::optional<std::string> companion;
    fs::path expected;
  };
  // Only a companion that is an existing regular file replaces the raw picture. Left out, blank,
  // missing or a folder, it falls back to shot.cr2 without an error.
  const Case cases[] = {
      {jpeg.string(), jpeg},
      {std::nullopt, raw},
      {"  ", raw},
      {at("gone.jpg").string(), raw},
      {dir_.path().string(), raw},  // a folder is no picture
  };
  for (const auto& c : cases) {
    // The answer is asserted before back() is read, because back() on an empty list is undefined
    // when the first call has set nothing.
    auto a = set(raw, c.companion);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(recorded->files().back(), c.expected);
  }
  // One record for each case shows that no call set both the companion and the source.
  EXPECT_EQ(recorded->files().size(), std::size(cases));
}

TEST_F(Wallpaper, MissingAndOnlineOnlySourcesAreRefusedBeforeTheSetter) {
  auto recorded = std::make_shared<platform::RecordingWallpaper>();
  use(recorded);
  // With both paths missing, the message speaks of the source, so a missing companion adds no
  // error of its own.
  EXPECT_EQ(set(at("gone.cr2"), at("gone.jpg").string()).error(), "Wallpaper source file does not exist");
  // A folder exists, yet it is refused with the same words as a missing file.
  EXPECT_EQ(set(dir_.path()).error(), "Wallpaper source file does not exist");
  auto cloud = std::make_shared<platform::FakeCloudPlaceholders>();
  auto placeholder = touch(at("cloud.jpg"));
  // The placeholder is a real file on disk, so it passes the existence check and the mark alone
  // causes the refusal. The fake stays installed until the test ends, through the scoped object
  // below.
  cloud->mark(placeholder);
  const platform::ScopedCloudPlaceholders scoped(cloud);
  EXPECT_EQ(set(placeholder).error(),
            "File is online-only. Download it in your cloud storage app first: " + placeholder.string());
  // Covers the three refusals above together: a setter called in any of them would have left a
  // path here.
  EXPECT_TRUE(recorded->files().empty());
}

// Records every program the setter would run; answers `listing` to the XFCE property list.
struct RecordingRunner {
  std::string listing;
  std::vector<std::vector<std::string>> calls;
  // When set, every call fails with this text, but its argv is still recorded first.
  std::optional<std::string> failure;
  // The lambda keeps a pointer to this recorder, so the recorder must stay in place and outlive
  // every use of the setter. In return, fields changed after the setter is built take effect on
  // its next call.
  platform::CommandRunner runner() {
    return [this](const std::vector<std::string>& argv) -> Result<std::string> {
      calls.push_back(argv);
      if (failure) return fail(*failure);
      // The size check comes first because the KDE command has only two arguments. In
      // {"xfconf-query", "-c", "xfce4-desktop", "-l"} index 3 is "-l" and gets the listing; a "-p"
      // call gets an empty success.
      return argv.size() > 3 && argv[3] == "-l" ? listing : std::string();
    };
  }
};

TEST_F(Wallpaper, XfceSetsEveryBackdropImageAndKdeRunsItsSetter) {
  // The space in the name shows that the path travels as one argument, with no shell quoting or
  // splitting.
  auto picture = touch(at("sea view.jpg"));
  RecordingRunner xfce;
  // Two of the four properties end in last-image, one for each monitor. The image-style and
  // desktop-icons entries are there to be left alone.
  xfce.listing =
      "/backdrop/screen0/monitorVirtual-1/workspace0/last-image\n/backdrop/screen0/monitorVirtual-1/workspace0/image-style\n"
      "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n/desktop-icons/style\n";
  use(std::make_shared<platform::DesktopWallpaper>(platform::DesktopWallpaperOptions{platform::DesktopKind::xfce, xfce.runner()}));
  ASSERT_TRUE(set(picture).ok);
  using Argv = std::vector<std::string>;
  // The whole list is compared, so order and number count: one listing, then one write for each
  // matching property in the order listed.
  EXPECT_EQ(xfce.calls, (std::vector<Argv>{
                            {"xfconf-query", "-c", "xfce4-desktop", "-l"},
                            {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorVirtual-1/workspace0/last-image", "-s", picture.string()},
                            {"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "-s", picture.string()},
                        }));

  RecordingRunner kde;
  use(std::make_shared<platform::DesktopWallpaper>(platform::DesktopWallpaperOptions{platform::DesktopKind::kde, kde.runner()}));
  ASSERT_TRUE(set(picture).ok);
  EXPECT_EQ(kde.calls, (std::vector<Argv>{{"plasma-apply-wallpaperimage", picture.string()}}));
  // The setter already exists, but its runner reads this field at call time, so the next set()
  // fails with it. The command puts its own prefix before the runner's text.
  kde.failure = "No such file or directory (os error 2)";
  EXPECT_EQ(set(picture).error(), "Failed to set the desktop wallpaper: No such file or directory (os error 2)");
}

TEST(WallpaperDesktop, TheFirstKnownDesktopOfTheListChoosesTheSetter) {
  using platform::DesktopKind;
  struct Case {
    const char* current;
    DesktopKind kind;
  };
  // The value is a colon-separated list read from the left, and unknown names are passed over:
  // "Hyprland:XFCE" gives xfce, while "sway" alone and an empty value give unknown. "kde" beside
  // "KDE" shows that case does not matter.
  const Case cases[] = {{"GNOME", DesktopKind::gnome},      {"ubuntu:GNOME", DesktopKind::gnome},
                        {"Budgie:GNOME", DesktopKind::gnome}, {"Unity", DesktopKind::gnome},
                        {"X-Cinnamon", DesktopKind::cinnamon}, {"MATE", DesktopKind::mate},
                        {"XFCE", DesktopKind::xfce},         {"KDE", DesktopKind::kde},
                        {"kde", DesktopKind::kde},           {"sway", DesktopKind::unknown},
                        {"", DesktopKind::unknown},          {"Hyprland:XFCE", DesktopKind::xfce}};
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_kind(c.current), c.kind) << c.current;
}

// Under the keyfile back end only (the CTest entry sets it up).
class WallpaperSettings : public Wallpaper {
 protected:
  void SetUp() override {
    // Both variables must be right, since under another back end the tests could change the
    // settings of whoever runs them. Skipping in SetUp keeps the test body from running. The ?:
    // turns an unset variable into "", as building a std::string from null is undefined.
    if (!std::getenv("VYX_KEYFILE_SETTINGS") || std::string(std::getenv("GSETTINGS_BACKEND") ?: "") != "keyfile")
      GTEST_SKIP() << "not under the keyfile settings back end";
  }
  std::shared_ptr<platform::Wallpaper> desktop(platform::DesktopKind kind, std::optional<fs::path> schemas = {},
                                               bool system = true) {
    // `schemas` adds a folder to look in, and `system` false leaves out the installed schemas.
    // Together they let a test decide exactly which schemas can be found, whatever the machine
    // has.
    platform::DesktopWallpaperOptions o;
    o.desktop = kind;
    o.schema_dir = std::move(schemas);
    o.system_schemas = system;
    return std::make_shared<platform::DesktopWallpaper>(std::move(o));
  }
  // A schema folder with the MATE and Cinnamon background keys, compiled here.
  fs::path compiled_schemas() {
    fs::path dir = at("schemas");
    fs::create_directories(dir);
    // The stream is a temporary, so the XML is flushed and closed before glib-compile-schemas
    // reads the folder.
    std::ofstream(dir / "test.gschema.xml") << R"(<schemalist>
  <schema id="org.mate.background" path="/org/mate/desktop/background/">
    <key name="picture-filename" type="s"><default>''</default></key>
  </schema>
  <schema id="org.cinnamon.desktop.background" path="/org/cinnamon/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";
    // The compiler prints nothing on success, and a failure arrives as the text from run(). This
    // is EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run({"glib-compile-schemas", dir.string()}), "");
    return dir;
  }
};

TEST_F(WallpaperSettings, GnomeSetsTheLightAndDarkPictures) {
  // No schema folder is given, so this test needs org.gnome.desktop.background among the system's
  // schemas.
  use(desktop(platform::DesktopKind::gnome));
  auto picture = touch(at("gnome.jpg"));
  auto a = set(picture);
  ASSERT_TRUE(a.ok) << a.json;
  // A separate process reads the value back, so the setter must have written it out by the time
  // the command answers.
  EXPECT_EQ(run({"gsettings", "get", "org.gnome.desktop.background", "picture-uri"}), uri(picture));
  EXPECT_EQ(run({"gsettings", "get", "org.gnome.desktop.background", "picture-uri-dark"}), uri(picture));
}

TEST_F(WallpaperSettings, MateAndCinnamonThroughTheirSchemas) {
  auto schemas = compiled_schemas();
  auto picture = touch(at("mate.jpg"));
  // The same compiled folder goes to the setter and, as --schemadir, to the program that reads
  // back; otherwise the two would not know the same keys.
  use(desktop(platform::DesktopKind::mate, schemas));
  ASSERT_TRUE(set(picture).ok);
  // MATE's key holds a plain path, whereas Cinnamon's below holds a file URI.
  EXPECT_EQ(run({"gsettings", "--schemadir", schemas.string(), "get", "org.mate.background", "picture-filename"}),
            "'" + picture.string() + "'\n");
  use(desktop(platform::DesktopKind::cinnamon, schemas));
  ASSERT_TRUE(set(picture).ok);
  EXPECT_EQ(run({"gsettings", "--schemadir", schemas.string(), "get", "org.cinnamon.desktop.background", "picture-uri"}),
            uri(picture));
}

TEST_F(WallpaperSettings, AnUnknownDesktopOrAMissingSchemaIsNotSupported) {
  auto picture = touch(at("none.jpg"));
  // Three ways to end without a usable schema: a desktop with no setter, MATE with neither a
  // folder nor the system's schemas, and GNOME with a folder that does not exist. The last two
  // switch the system's schemas off, so the result does not depend on the machine.
  for (auto setter : {desktop(platform::DesktopKind::unknown), desktop(platform::DesktopKind::mate, std::nullopt, false),
                      desktop(platform::DesktopKind::gnome, at("no-such-folder"), false)}) {
    use(setter);
    EXPECT_EQ(set(picture).error(), "Desktop wallpaper is not supported on this desktop");
  }
}

}  // namespace
}  // namespace vyx::testing_shell
