/*
 * Checks how a media file is described through ffprobe, from the command line and the outcome of
 * the child process to the meaning of the JSON it prints. The command tests put a fake program in
 * a temporary folder, let the tested code run it, and read back the recorded arguments or the
 * returned error. The ProbeJson tests start no process and hand literal documents or tags to the
 * reading functions. The last test needs a real ffmpeg and ffprobe on the machine, then swaps in a
 * fake cloud provider. Two pieces of process-wide state matter here: the TZ variable and the set
 * of child processes.
 */
#include "t_video/ffprobe.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "fake_programs.hpp"
#include "platform/cloud.hpp"

namespace vyx::video {
namespace {

json::Node parse(std::string_view text) {
  auto n = json::parse(text);
  EXPECT_TRUE(n) << n.error();
  return *n;
}

// The path has to come last, because the relative-path check reads it with args.back().
std::vector<std::string> tail(std::string path) {
  return {"-probesize", "5000000", "-analyzeduration", "5000000", "-show_format", "-show_streams",
          "-of", "json", "-threads", "1", std::move(path)};
}

TEST(FfprobeCommand, ArgumentsByExtensionAndFolder) {
  testkit::FakePrograms folder;
  folder.add(std::string(kFfprobeFile), "exit 0");
  testkit::TempDir empty;
  auto with = [](std::vector<std::string> head, std::string path) {
    auto t = tail(std::move(path));
    head.insert(head.end(), t.begin(), t.end());
    return head;
  };
  struct Case { std::string path; ProgramFolder folder; std::vector<std::string> want; };
  // Two conditions decide the extra flags. A HEIF extension gets -show_stream_groups when the
  // given folder holds the program, but not with an empty folder or no folder. The MPEG stream
  // extensions get the duration flag even without a folder. Extensions match in either letter
  // case, and the MP4 row shows that the folder alone adds nothing.
  std::vector<Case> cases = {
      {"/m/a.heic", folder.path(), with({"-v", "quiet", "-show_stream_groups"}, "/m/a.heic")},
      {"/m/a.HEIF", empty.path(), with({"-v", "quiet"}, "/m/a.HEIF")},
      {"/m/a.heic", std::nullopt, with({"-v", "quiet"}, "/m/a.heic")},
      {"/m/a.ts", std::nullopt, with({"-v", "quiet", "-skip_estimate_duration_from_pts", "1"}, "/m/a.ts")},
      {"/m/a.MTS", std::nullopt, with({"-v", "quiet", "-skip_estimate_duration_from_pts", "1"}, "/m/a.MTS")},
      {"/m/a.m2ts", std::nullopt, with({"-v", "quiet", "-skip_estimate_duration_from_pts", "1"}, "/m/a.m2ts")},
      {"/m/a.mpg", std::nullopt, with({"-v", "quiet", "-skip_estimate_duration_from_pts", "1"}, "/m/a.mpg")},
      {"/m/a.mp4", folder.path(), with({"-v", "quiet"}, "/m/a.mp4")},
  };
  for (const auto& c : cases) EXPECT_EQ(ffprobe_args(c.path, c.folder), c.want) << c.path;
  // A relative path (or one that looks like a protocol) is handed over absolute.
  auto args = ffprobe_args("concat:a.mp4", std::nullopt);
  EXPECT_EQ(args.back(), (std::filesystem::current_path() / "concat:a.mp4").string());
}

TEST(FfprobeCommand, OutcomesOfTheChild) {
  testkit::FakePrograms f;
  auto file = std::string(kFfprobeFile);
  f.add(file, "echo '{\"streams\": []}'");
  // The .heic path together with a folder holding the program makes the optional flag appear, so
  // the recorded arguments prove that the command really run is the one ffprobe_args builds.
  auto ok = run_ffprobe_json("/m/clip.heic", 5, f.path());
  ASSERT_TRUE(ok) << ok.error();
  std::vector<std::string> want{"-v", "quiet", "-show_stream_groups"};
  auto t = tail("/m/clip.heic");
  want.insert(want.end(), t.begin(), t.end());
  EXPECT_EQ(f.args(file), want);
  f.add(file, "echo oops >&2; exit 3");
  // Nothing follows the colon although the script wrote "oops" to standard error, so that output
  // is not part of the message.
  EXPECT_EQ(run_ffprobe_json("/m/a.mp4", 5, f.path()).error(), "ffprobe exited with code 3: ");
  f.add(file, "echo 'not json'");
  auto bad = run_ffprobe_json("/m/a.mp4", 5, f.path());
  ASSERT_FALSE(bad);
  // The JSON parser's own message must come through unchanged. Comparing with a second parse keeps
  // this test independent of its wording.
  EXPECT_EQ(bad.error(), json::parse("not json").error());
  testkit::write_file(f.path() / file, "no program");  // cannot run: no execute bit, no interpreter line
  ::chmod((f.path() / file).c_str(), 0644);
  EXPECT_EQ(run_ffprobe_json("/m/a.mp4", 5, f.path()).error(), "ffprobe failed to spawn: Permission denied (os error 13)");
}

TEST(FfprobeCommand, TimeOutLeavesNoChild) {
  testkit::FakePrograms f;
  auto file = std::string(kFfprobeFile);
  // The shell writes its own pid and then exec turns that same process into sleep. Without exec,
  // sleep would be a separate child and the file would name the shell instead.
  f.add(file, "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  auto r = run_ffprobe_with_timeout("/m/a.mp4", f.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ffprobe timed out after 5s");
  // The limit is 5 s, and 2 s more are allowed for ending and reaping the child. Waiting for the
  // sleep to finish would take 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
  int pid = std::stoi(testkit::read_file(f.path() / "pid"));
  // Signal 0 delivers nothing and just tests whether the pid exists, which still holds for a child
  // that ended without being waited for.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: not even a zombie
  int status;
  // With WNOHANG, waitpid returns 0 while a child still runs and a pid for one that has ended, so
  // a negative result means that no child is left.
  EXPECT_LT(::waitpid(-1, &status, WNOHANG), 0);
}

TEST(ProbeJson, HeifPrimaryImageChoice) {
  struct Case { const char* json; std::string want; };
  // A default grid with one tile resolves to that tile's stream, here 0:4, while one with 48 tiles
  // is named as a whole group, [0:g:2]. Without groups, a dependent stream is passed over and a
  // default one is preferred. Two equal streams are an error, not a guess. A lone candidate needs
  // no default mark, but it must have a usable index: a missing or negative one is refused.
  std::vector<Case> cases = {
      {R"({"stream_groups":[{"index":0,"type":"Tile Grid","disposition":{"default":1},
          "components":[{"nb_tiles":1,"subcomponents":[{"stream_index":4}]}]}],"streams":[]})", "0:4"},
      {R"({"stream_groups":[{"index":2,"type":"Tile Grid","disposition":{"default":1},
          "components":[{"nb_tiles":48}]}]})", "[0:g:2]"},
      {R"({"streams":[{"index":0,"codec_type":"video","disposition":{"default":0,"dependent":1}},
          {"index":1,"codec_type":"video","disposition":{"default":0}}]})", "0:1"},
      {R"({"streams":[{"index":0,"codec_type":"video","disposition":{"default":0}},
          {"index":3,"codec_type":"video","disposition":{"default":1}}]})", "0:3"},
      {R"({"streams":[{"index":0,"codec_type":"video"},{"index":1,"codec_type":"video"}]})",
       "Cannot identify HEIF primary image"},
      {R"({"streams":[{"codec_type":"video"}]})", "Missing HEIF item index"},
      {R"({"streams":[{"index":-1,"codec_type":"video"}]})", "Missing HEIF item index"},
      {R"({"stream_groups":[{"index":0,"type":"Tile Grid","components":[{"nb_tiles":1}]}]})", "Missing HEIF grid tile"},
      {R"({})", "Cannot identify HEIF primary image"},
  };
  for (const auto& c : cases) {
    auto r = parse_heif_tile_grid(parse(c.json));
    // Selector and error text share one expected column, so a row that fails where it should
    // succeed shows the reason in the test output.
    EXPECT_EQ(r ? r->selector : r.error(), c.want) << c.json;
  }
}

TEST(ProbeJson, DisplayedSizeAfterRotation) {
  struct Case { const char* json; std::uint32_t w, h; };
  // A quarter turn swaps width and height, a half turn leaves them. The tag "90" turns 1920x1080
  // into 1080x1920, yet "-90" in the same tag does not, while -90 in a Display Matrix does. A
  // rotate tag of "0" does not stop the matrix from being used. Side data of another type is
  // ignored, and a missing width reads as 0.
  std::vector<Case> cases = {
      {R"({"width":1920,"height":1080,"tags":{"rotate":"90"}})", 1080, 1920},
      {R"({"width":1920,"height":1080,"tags":{"rotate":"-90"}})", 1920, 1080},
      {R"({"width":1920,"height":1080,"tags":{"rotate":"0"},"side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]})", 1080, 1920},
      {R"({"width":1920,"height":1080,"side_data_list":[{"side_data_type":"Display Matrix","rotation":90}]})", 1080, 1920},
      {R"({"width":1920,"height":1080,"side_data_list":[{"side_data_type":"Display Matrix","rotation":"x"},
          {"side_data_type":"Display Matrix","rotation":180}]})", 1920, 1080},
      {R"({"width":1920,"height":1080,"side_data_list":[{"side_data_type":"Other","rotation":90}]})", 1920, 1080},
      {R"({"height":1080})", 0, 1080},
  };
  for (const auto& c : cases) EXPECT_EQ(read_video_rotation(parse(c.json)), std::make_pair(c.w, c.h)) << c.json;
}

TEST(ProbeJson, LocationsTagsAndDurations) {
  struct Loc { std::string text; std::optional<MediaLocation> want; };
  // Each sign starts the next number, in the order latitude, longitude, altitude. Numbers that are
  // absent stay empty, so "+40.7128/" gives a latitude alone. Surrounding blanks and a missing
  // final slash are accepted, but text without a leading number gives no location.
  std::vector<Loc> locs = {
      {"+40.7128-074.0060+010.5/", MediaLocation{40.7128, -74.006, 10.5}},
      {"+40.7128/", MediaLocation{40.7128, {}, {}}},
      {"/", std::nullopt},
      {"  +12.5+045.25/  ", MediaLocation{12.5, 45.25, {}}},
      {"+1", MediaLocation{1, {}, {}}},
      {"x/", std::nullopt},
  };
  for (const auto& l : locs) EXPECT_EQ(read_quicktime_location({{"location", l.text}}), l.want) << l.text;
  EXPECT_EQ(read_quicktime_location({{"com.apple.quicktime.location.iso6709", "+1.5+2.5/"}}), (MediaLocation{1.5, 2.5, {}}));

  // Tag names match in any letter case, so the mixed-case Apple key beats the plain "make". A
  // model made of blanks counts as absent.
  auto s = summary_from_probe(parse(R"({"format":{"duration":"12.97","tags":{
      "Com.Apple.QuickTime.Make":"Apple","make":"Other","model":"   ","camera_model":"iPhone 15",
      "encoder":"Lavf59"}},
      "streams":[{"codec_type":"audio"},{"codec_type":"video","width":640,"height":480,
      "tags":{"com.apple.quicktime.model":"iPhone 14","content.identifier":"ABC"}}]})"), "/m/a.mov");
  ASSERT_TRUE(s) << s.error();
  // The fraction is cut off, not rounded: "12.97" becomes 12.
  EXPECT_EQ(s->duration, 12u);
  EXPECT_EQ(s->make, "Apple");
  EXPECT_EQ(s->model, "iPhone 14");  // the key in the stream tags before the alternatives
  EXPECT_EQ(s->software, "Lavf59");
  EXPECT_EQ(s->content_identifier, "ABC");
  EXPECT_EQ(std::make_pair(s->width, s->height), std::make_pair(640u, 480u));

  // Odd durations never fail the summary. A missing or negative one gives 0, one too large for 64
  // bits stops at the maximum, and a JSON number in place of a string also reads as 0.
  struct Dur { const char* json; std::uint64_t want; };
  for (auto [json, want] : std::vector<Dur>{{R"({"streams":[{"codec_type":"video"}]})", 0},
                                             {R"({"format":{"duration":"-3"},"streams":[{"codec_type":"video"}]})", 0},
                                             {R"({"format":{"duration":"1e30"},"streams":[{"codec_type":"video"}]})", UINT64_MAX},
                                             {R"({"format":{"duration":12},"streams":[{"codec_type":"video"}]})", 0}})
    EXPECT_EQ(summary_from_probe(parse(json), "/m/a.mp4")->duration, want) << json;
  EXPECT_EQ(summary_from_probe(parse(R"({"format":{}})"), "/m/a.mp4").error(), "No streams found in video");
  EXPECT_EQ(summary_from_probe(parse(R"({"streams":[{"codec_type":"audio"}]})"), "/m/a.mp4").error(), "No video stream found");
  // HEIF is stricter than video here: the MP4 documents above also lack a size and still give a
  // summary.
  EXPECT_EQ(summary_from_probe(parse(R"({"streams":[{"index":0,"codec_type":"video"}]})"), "/m/a.heic").error(),
            "Missing HEIF primary image dimensions");
  auto heif = summary_from_probe(parse(R"({"format":{"duration":"3","tags":{"make":"X"}},
      "streams":[{"index":0,"codec_type":"video","width":4032,"height":3024}]})"), "/m/a.heic");
  // For HEIF just the size of the primary image survives. The duration of 3 and the make "X" in
  // the document are dropped.
  EXPECT_EQ(*heif, (MediaProbeSummary{{}, {}, {}, {}, {}, {}, 0, 4032, 3024}));
}

class ScopedTz {
 public:
  // The member is initialised before the body runs, so tzset already reads the new TZ value. The C
  // library needs that call to take up a changed zone.
  explicit ScopedTz(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~ScopedTz() { ::tzset(); }

 private:
  testkit::ScopedEnv env_;
};

TEST(ProbeJson, CreationTimes) {
  auto creation = [](const char* format_tags, const char* stream_tags = "{}") {
    // Doubled braces are literal braces to fmt. The tag texts go in as arguments, so their own
    // braces stay single.
    auto doc = fmt::format(R"({{"format":{{"tags":{}}},"streams":[{{"codec_type":"video","tags":{}}}]}})", format_tags, stream_tags);
    return summary_from_probe(parse(doc), "/m/a.mov")->creation_time;
  };
  {
    // Zone names of the Etc/GMT form have an inverted sign: this one lies two hours east of UTC,
    // so 10:00 UTC becomes 12:00.
    ScopedTz tz("Etc/GMT-2");
    EXPECT_EQ(creation(R"({"creation_time":"2023-05-01T10:00:00.000000Z"})"), "2023:05:01 12:00:00");
    // The Apple date wins, in its own offset.
    EXPECT_EQ(creation(R"({"creation_time":"2023-05-01T10:00:00Z","com.apple.quicktime.creationdate":"2023-05-01T08:30:00-0400"})"),
              "2023:05:01 08:30:00");
    // Unlike creation_time, the Apple date is also found in the stream tags. Its clock time is
    // kept as written, so the +01:00 shifts nothing.
    EXPECT_EQ(creation("{}", R"({"com.apple.quicktime.creationdate":"2024-01-02T03:04:05+01:00"})"), "2024:01:02 03:04:05");
    EXPECT_EQ(creation("{}", R"({"creation_time":"2023-05-01T10:00:00Z"})"), std::nullopt);  // stream tags not read
  }
  {
    // This zone has daylight saving. On that October night the clocks go back from 03:00 to 02:00,
    // so a local time in between does not name one instant and no time is given.
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(creation(R"({"creation_time":"2023-10-29T00:30:00Z"})"), std::nullopt);  // 02:30 happens twice
    EXPECT_EQ(creation(R"({"creation_time":"2023-07-01T10:00:00Z"})"), "2023:07:01 12:00:00");
  }
}

TEST(ProbeSummary, RealClipAndPlaceholders) {
  testkit::TempDir dir;
  auto plain = dir / "plain.mp4", clip = dir / "clip.mp4";
  // The second command copies the coded stream and adds a rotation tag. The stored frames stay
  // 320x240, and the 240x320 expected below comes from applying the rotation.
  std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc=size=320x240:rate=10:duration=3 -c:v libx264 -pix_fmt yuv420p '" +
                    plain.string() + "' < /dev/null && ffmpeg -v quiet -i '" + plain.string() +
                    "' -c copy -metadata:s:v:0 rotate=90 '" + clip.string() + "' < /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto s = probe_media_blocking(clip, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->duration, 3u);
  EXPECT_EQ(std::make_pair(s->width, s->height), std::make_pair(240u, 320u));
  // This is the libavformat version that the muxer writes into the file, so the expectation
  // depends on the installed ffmpeg and has to change with it.
  EXPECT_EQ(s->software, "Lavf59.27.100");

  auto fake = std::make_shared<platform::FakeCloudPlaceholders>();
  fake->mark(clip);
  // Installed after the real probe above, so the same clip first succeeds and then is refused
  // because it is marked.
  platform::ScopedCloudPlaceholders scope(fake);
  EXPECT_EQ(probe_video_summary(clip, std::nullopt).error(),
            "File is online-only. Download it in your cloud storage app first: " + clip.string());
}

}  // namespace
}  // namespace vyx::video
