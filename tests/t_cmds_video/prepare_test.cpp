#include "t_cmds/video/prepare.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "t_cmds/test_transport.hpp"
#include "t_video/fake_programs.hpp"
#include "t_video/video_cache.hpp"
#include "testkit.hpp"

namespace vyx::cmds {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe(video::kFfprobeFile), kMpeg(video::kFfmpegFile);

std::string probe_json(const char* format, const char* video, const char* audio, int channels) {
  std::string streams = fmt::format(R"({{"codec_type":"video","codec_name":"{}"}})", video);
  if (*audio) streams += fmt::format(R"(,{{"codec_type":"audio","codec_name":"{}","channels":{},"profile":"LC"}})", audio, channels);
  return fmt::format(R"({{"format":{{"format_name":"{}"}},"streams":[{}]}})", format, streams);
}

bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
// Every process that wrote its id into the file has ended.
bool pids_gone(const fs::path& pid_file) {
  std::istringstream in(testkit::read_file(pid_file));
  int pid, n = 0;
  while (in >> pid) {
    ++n;
    if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  }
  return n > 0;
}

// A video cache folder, a media server that answers "media:" URLs, and (when asked) fake
// programs: ffprobe printing `probe` ("" fails with 1; a path containing "slow-probe" sleeps first),
// ffmpeg running `ffmpeg_body` with $out set to its output file.
struct PrepareEnv {
  testkit::TempDir media, cache;
  std::optional<testkit::FakePrograms> fakes;
  std::vector<fs::path> trims;
  std::mutex trims_mutex;
  VideoManager state;
  PrepareEnvironment env;

  explicit PrepareEnv(std::chrono::milliseconds deadline = 30s) {
    env.deadline = deadline;
    env.programs = std::nullopt;  // Debian's ffmpeg and ffprobe on PATH
    env.media_url = [](std::string_view p) -> Result<std::string> { return "media:" + std::string(p); };
    env.cache_folder = [this]() -> Result<fs::path> { return cache.path() / "video_cache"; };
    env.start_trim = [this](fs::path folder) {
      std::lock_guard lock(trims_mutex);
      trims.push_back(std::move(folder));
    };
  }
  void fake(const std::string& probe, const std::string& ffmpeg_body) {
    fakes.emplace();
    fakes->add(kProbe, "echo $$ >> \"$0.pid\"\ncase \"$*\" in *slow-probe*) sleep 10;; esac\n" +
                           (probe.empty() ? std::string("exit 1") : "cat <<'EOF'\n" + probe + "\nEOF"));
    fakes->add(kMpeg, "echo $$ >> \"$0.pid\"\nfor a; do out=$a; done\necho \"$*\" >> \"$0.calls\"\n" + ffmpeg_body);
    env.programs = fakes->path();
  }
  fs::path file(const std::string& name, std::size_t size = 1000) {
    testkit::write_file(media / name, std::string(size, 'v'));
    return media / name;
  }
  Result<VideoPrepareResult> prepare(const fs::path& p, const std::string& player = "main",
                                     std::optional<std::string> force = {}, std::optional<std::uint64_t> id = {}) {
    return prepare_video_for_playback(state, p.string(), player, force, id, env);
  }
  std::future<Result<VideoPrepareResult>> start(const fs::path& p, const std::string& player = "main",
                                                std::optional<std::uint64_t> id = {}) {
    return std::async(std::launch::async, [=, this] { return prepare(p, player, {}, id); });
  }
  fs::path folder() const { return cache.path() / "video_cache"; }
  fs::path copy_of(const fs::path& source) const { return folder() / video::prepared_copy_name(source.string()); }
  std::size_t temp_files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec))
      if (e.path().native().ends_with(".tmp")) ++n;
    return n;
  }
  std::vector<std::string> ffmpeg_calls() const {
    std::vector<std::string> out;
    std::string text = testkit::read_file(fakes->path() / (kMpeg + ".calls")), line;
    for (char c : text) c == '\n' ? out.push_back(std::exchange(line, {})) : void(line += c);
    return out;
  }
  // Waits until the player's ffmpeg runs (and, when asked, has written `temps` temporary files).
  bool wait_for_job(const std::string& player = "main", std::size_t temps = 0) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(state.running_mutex);
        if (state.running.contains(player) && temp_files() >= temps) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

std::string action_of(const Result<VideoPrepareResult>& r) { return r ? r->action : "error: " + r.error(); }

TEST(PrepareVideo, DecisionOnRealClips) {
  PrepareEnv e;
  // The real ffprobe on a machine running other tests beside this one may take longer than the
  // program's limit on one file; the decision is what is looked at here.
  e.env.probe_limit = 60s;
  auto fast = e.media / "fast.mp4", slow = e.media / "later.mp4", mov = e.media / "clip.mov";
  std::string src = "ffmpeg -v quiet -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                    "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -shortest ";
  ASSERT_EQ(std::system((src + "-movflags +faststart '" + fast.string() + "' < /dev/null && " + src + "'" +
                         slow.string() + "' < /dev/null && " + src + "'" + mov.string() + "' < /dev/null")
                            .c_str()),
            0);
  auto direct = e.prepare(fast);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->action, "direct");
  EXPECT_EQ(direct->url, "media:" + fast.string());
  for (const auto& p : {slow, mov}) {
    auto remux = e.prepare(p);
    ASSERT_TRUE(remux) << remux.error();
    EXPECT_EQ(remux->action, "remux") << p;
    EXPECT_EQ(remux->url, "media:" + e.copy_of(p).string());
    EXPECT_GT(fs::file_size(e.copy_of(p)), 0u);
  }
  EXPECT_EQ(e.temp_files(), 0u);
  EXPECT_EQ(e.trims.size(), 2u);
  EXPECT_EQ(e.trims.front(), e.folder());
  EXPECT_TRUE(e.state.current_requests.empty());
  EXPECT_TRUE(no_child_left());
}

TEST(PrepareVideo, DecisionThroughFakePrograms) {
  const std::string write_copy = "head -c 40000 /dev/zero > \"$out\"";
  struct Case {
    const char* name;
    std::string probe;
    std::optional<std::string> force;
    std::string want;
  };
  std::vector<Case> cases = {
      {"mov alone", probe_json("mov", "h264", "aac", 2), {}, "remux"},
      {"mov with 6 channels", probe_json("mov", "h264", "aac", 6), {}, "transcode"},
      {"HEVC MP4", probe_json("mov,mp4", "hevc", "aac", 2), {}, "transcode"},
      {"H.264 without audio, index first", probe_json("mov,mp4", "h264", "", 0), {}, "direct"},
      {"compatible on a direct file", probe_json("mov,mp4", "h264", "", 0), "compatible", "remux"},
      {"process", probe_json("mov,mp4", "h264", "", 0), "process", "transcode"},
      {"another force value", probe_json("mov,mp4", "h264", "", 0), "later", "direct"},
      {"probe failure", "", {}, "error: Probe failed: ffprobe exited with code 1: "},
      {"probe failure, compatible", "", "compatible", "transcode"},
  };
  // "moov" first: the index scan answers direct.
  std::string moov_first = std::string("\0\0\0\x10" "ftyp" "isom\0\0\0\0" "\0\0\0\x08" "moov", 24);
  for (const auto& c : cases) {
    PrepareEnv e;
    e.fake(c.probe, write_copy);
    testkit::write_file(e.media / "a.mp4", moov_first);
    EXPECT_EQ(action_of(e.prepare(e.media / "a.mp4", "main", c.force)), c.want) << c.name;
    EXPECT_EQ(e.temp_files(), 0u) << c.name;
  }
}

TEST(PrepareVideo, ProgramStreamsAndReuse) {
  PrepareEnv e;
  e.fake(probe_json("mkv", "h264", "", 0), "head -c 40000 /dev/zero > \"$out\"");
  e.state.current_requests["main"] = 41;
  for (const char* name : {"a.MPG", "b.vob", "c.mpeg"})
    EXPECT_EQ(e.prepare(e.file(name)).error(), kRequiresExternalPlayer) << name;
  EXPECT_FALSE(fs::exists(e.fakes->path() / (kProbe + ".args"))) << "no probe";
  EXPECT_EQ(e.state.current_requests.at("main"), 41u) << "the older request is untouched";
  EXPECT_EQ(e.state.request_counter.load(), 0u);

  auto src = e.file("clip.mkv");
  fs::create_directories(e.folder());
  for (auto [size, reused] : std::vector<std::pair<std::size_t, bool>>{{32'768, false}, {32'769, true}}) {
    testkit::write_file(e.copy_of(src), std::string(size, 'c'));
    auto calls = fs::exists(e.fakes->path() / (kMpeg + ".calls")) ? e.ffmpeg_calls().size() : 0;
    auto r = e.prepare(src);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->action, "transcode");
    EXPECT_EQ(fs::file_size(e.copy_of(src)), reused ? size : 40'000u) << size;
    EXPECT_EQ(e.ffmpeg_calls().size(), calls + (reused ? 0 : 1)) << size;
  }
  // A forced request never reuses a copy; "compatible" does.
  EXPECT_EQ(action_of(e.prepare(src, "main", "compatible")), "transcode");
  EXPECT_EQ(e.ffmpeg_calls().size(), 1u);
  EXPECT_EQ(action_of(e.prepare(src, "main", "process")), "transcode");
  EXPECT_EQ(e.ffmpeg_calls().size(), 2u);
  EXPECT_EQ(e.state.request_counter.load(), 4u) << "ids numbered from 0 when none is given";
}

TEST(PrepareVideo, FailuresRetryAndDeadline) {
  {
    PrepareEnv e;
    e.fake(probe_json("mov", "h264", "aac", 2), "case \"$*\" in *copy*) exit 1;; esac\nhead -c 40000 /dev/zero > \"$out\"");
    auto r = e.prepare(e.file("a.mov"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->action, "transcode");
    auto calls = e.ffmpeg_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("-c:v copy"), std::string::npos);
    EXPECT_NE(calls[1].find("-c:v libx264"), std::string::npos);
    EXPECT_EQ(calls[0].substr(calls[0].rfind(' ')), calls[1].substr(calls[1].rfind(' '))) << "one temporary name";
  }
  {
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), "echo partial > \"$out\"; exit 1");
    EXPECT_EQ(action_of(e.prepare(e.file("a.mkv"))), "error: FFmpeg failed: exit code: 1");
    EXPECT_EQ(e.temp_files(), 0u);
    EXPECT_TRUE(e.state.current_requests.empty());
  }
  {
    PrepareEnv e(1s);
    e.fake(probe_json("matroska", "h264", "aac", 2), "echo partial > \"$out\"; exec sleep 30");
    auto began = std::chrono::system_clock::now();
    EXPECT_EQ(action_of(e.prepare(e.file("a.mkv"))), "error: video_requires_external_player");
    const auto ended = std::chrono::system_clock::now();
    EXPECT_EQ(e.temp_files(), 0u);
    const auto pid_file = e.fakes->path() / (kMpeg + ".pid");
    if (fs::exists(pid_file)) {
      // ffmpeg ran (its first line writes the file): it is stopped within a poll or two of the
      // later of the deadline and its own start, however long the probe took on a busy machine.
      const auto started = std::chrono::file_clock::to_sys(fs::last_write_time(pid_file));
      EXPECT_LT(ended - std::max<std::chrono::system_clock::time_point>(began + 1s, started), 2s);
      EXPECT_TRUE(pids_gone(pid_file));
    }  // else the probe used up the whole second and ffmpeg was stopped before its first line
    EXPECT_TRUE(e.state.running.empty());
    EXPECT_TRUE(no_child_left());
  }
}

TEST(PrepareVideo, SupersessionAndCancellation) {
  const std::string slow_copy = "echo partial > \"$out\"\ncase \"$*\" in *slow*) exec sleep 30;; esac\nhead -c 40000 /dev/zero > \"$out\"";
  {
    // A newer request while the older one probes: the older ends at its next poll.
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), slow_copy);
    auto older = e.start(e.file("slow-probe.mkv"));
    std::this_thread::sleep_for(300ms);
    auto began = std::chrono::steady_clock::now();
    auto newer = e.start(e.file("fast.mkv"));
    EXPECT_EQ(action_of(older.get()), "error: Cancelled");
    // Well before the probe's own limit (5 s) and its end (10 s), with room for a loaded machine
    // that runs a thread woken from its 100 ms poll late.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(action_of(newer.get()), "transcode");
    EXPECT_TRUE(pids_gone(e.fakes->path() / (kProbe + ".pid")));
  }
  {
    // A newer request while the older one's ffmpeg runs: the older one's ffmpeg is stopped at
    // once and its file goes; it ends "Cancelled", or "Task preempted" when the newer one already
    // runs its own ffmpeg at the older one's next look.
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), slow_copy);
    auto slow = e.file("slow-copy.mkv");
    auto older = e.start(slow);
    ASSERT_TRUE(e.wait_for_job("main", 1));
    auto newer = e.prepare(e.file("fast.mkv"));
    ASSERT_TRUE(newer) << newer.error();
    auto ended = action_of(older.get());
    EXPECT_TRUE(ended == "error: Cancelled" || ended == "error: Task preempted") << ended;
    EXPECT_EQ(e.temp_files(), 0u);
    EXPECT_FALSE(fs::exists(e.copy_of(slow)));
    EXPECT_TRUE(fs::exists(e.copy_of(e.media / "fast.mkv")));
    EXPECT_TRUE(pids_gone(e.fakes->path() / (kMpeg + ".pid")));
  }
  {
    // The newer request's job in place (what its registration does): "Task preempted", the
    // older one's own temporary file deleted and the newer job left alone.
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), slow_copy);
    auto older = e.start(e.file("slow-copy.mkv"));
    ASSERT_TRUE(e.wait_for_job("main", 1));
    auto sleeper = platform::ChildProcess::spawn({"sleep", {"30"}});
    ASSERT_TRUE(sleeper);
    int newer_pid = sleeper->pid();
    VideoManager::Running replaced;
    {
      std::lock_guard requests(e.state.requests_mutex);
      e.state.current_requests["main"] = 999;
      std::lock_guard running(e.state.running_mutex);
      replaced = std::exchange(e.state.running["main"],
                               VideoManager::Running{std::make_shared<VideoProcess>(std::move(*sleeper)), 999});
    }
    replaced = {};
    EXPECT_EQ(action_of(older.get()), "error: Task preempted");
    EXPECT_EQ(e.temp_files(), 0u);
    EXPECT_EQ(::kill(newer_pid, 0), 0) << "the newer job still runs";
    cancel_video_prepare(e.state, "main", 999);
    EXPECT_TRUE(e.state.running.empty());
    EXPECT_NE(::kill(newer_pid, 0), 0);
  }
  {
    // Cancelling another request id changes nothing; the right one ends the preparation.
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), slow_copy);
    auto running = e.start(e.file("slow.mkv"), "main", 7);
    ASSERT_TRUE(e.wait_for_job());
    cancel_video_prepare(e.state, "main", 8);
    cancel_video_prepare(e.state, "other", std::nullopt);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(is_prepare_request_active(e.state, "main", 7));
    cancel_video_prepare(e.state, "main", 7);
    EXPECT_EQ(action_of(running.get()), "error: Cancelled");
    EXPECT_TRUE(pids_gone(e.fakes->path() / (kMpeg + ".pid")));
    EXPECT_EQ(e.temp_files(), 0u);
  }
  {
    // Clearing the cache ends every preparation and leaves an empty folder.
    PrepareEnv e;
    e.fake(probe_json("matroska", "h264", "aac", 2), slow_copy);
    auto one = e.start(e.file("slow-1.mkv"), "one");
    auto two = e.start(e.file("slow-2.mkv"), "two");
    ASSERT_TRUE(e.wait_for_job("one"));
    ASSERT_TRUE(e.wait_for_job("two"));
    testkit::write_file(e.folder() / "old.mp4", "old copy");
    clear_video_cache(e.state, e.env.cache_folder);
    EXPECT_EQ(action_of(one.get()), "error: Cancelled");
    EXPECT_EQ(action_of(two.get()), "error: Cancelled");
    EXPECT_TRUE(fs::is_directory(e.folder()));
    EXPECT_EQ(testkit::entry_count(e.folder()), 0u);
  }
  EXPECT_TRUE(no_child_left());
}

// The commands as the interface calls them: the result's keys in their order, null answers.
TEST(PrepareVideo, ThroughTheDispatcher) {
  PrepareEnv e;
  e.fake(probe_json("mov,mp4", "h264", "", 0), "");
  std::string moov_first = std::string("\0\0\0\x08" "moov", 8);
  testkit::write_file(e.media / "a.mp4", moov_first);
  set_prepare_environment_for_tests(e.env);
  TestTransport t;
  auto a = t.call("prepare_video", {{"filePath", (e.media / "a.mp4").string()}, {"playerId", "p"}, {"requestId", 3}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, fmt::format(R"({{"url":"media:{}","action":"direct"}})", (e.media / "a.mp4").string()));
  EXPECT_EQ(t.call("prepare_video", {{"filePath", e.file("b.VOB").string()}, {"playerId", "p"}}).error(),
            kRequiresExternalPlayer);
  auto cancel = t.call("cancel_video_prepare", {{"playerId", "p"}});
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.json, "null");
  fs::create_directories(e.folder() / "sub");
  auto clear = t.call("clear_video_cache");
  EXPECT_EQ(clear.json, "null");
  EXPECT_EQ(testkit::entry_count(e.folder()), 0u);
  set_prepare_environment_for_tests(std::nullopt);
}

}  // namespace
}  // namespace vyx::cmds
