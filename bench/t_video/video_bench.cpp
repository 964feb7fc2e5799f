// Side-program benchmarks on 1080p H.264 clips made at start-up: each of our operations next to
// the same ffprobe or ffmpeg command line run directly in the same process, so the difference
// is our overhead (spawn, pipes, JSON, the index scan). Compare the pairs' times.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/process.hpp"
#include "t_cmds/video/prepare.hpp"
#include "t_video/ffprobe.hpp"
#include "t_video/frames.hpp"
#include "t_video/media_probe.hpp"
#include "t_video/playback.hpp"
#include "t_video/video_cache.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using namespace vyx;

namespace {

// Members are initialised in declaration order, so `dir` must stay first: both paths are built
// from it, and the constructor body then writes the clips into it.
struct Clips {
  testkit::TempDir dir;
  fs::path faststart = dir / "faststart.mp4";  // 10 s
  fs::path later = dir / "later60.mp4";        // 60 s, index at the end
  Clips() {
    auto make = [](const fs::path& p, int seconds, const char* extra) {
      // Synthetic picture and tone sources make the clip, so no sample file is needed. Input comes
      // from /dev/null so that ffmpeg can't read from the terminal.
      std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc=size=1920x1080:rate=30:duration=" + std::to_string(seconds) +
                        " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " + extra + " '" + p.string() +
                        "' < /dev/null";
      // Without the clips nothing here can be measured, so the whole program stops.
      if (std::system(cmd.c_str()) != 0) std::abort();
    };
    // The flag moves the MP4 index to the front. The 60 s clip is made without it, which is what
    // leads to a remux in BM_PrepareRemux60s.
    make(faststart, 10, "-movflags +faststart");
    make(later, 60, "");
  }
};
const Clips& clips() {
  // Made once, on the first call, and shared by the benchmarks; the folder lives until the program
  // exits.
  static Clips c;
  return c;
}

// One child run to its end, as the benchmark's own baseline.
void run_directly(const std::string& program, std::vector<std::string> args, benchmark::State& state) {
  // Standard output is captured through a pipe and standard error is discarded.
  auto child = platform::ChildProcess::spawn({program, std::move(args), platform::Stdio::capture, platform::Stdio::null});
  if (!child) return state.SkipWithError("spawn failed");
  // The 120 s deadline bounds the wait, so a hung program can't block the run for good.
  auto out = child->wait_with_output(std::chrono::steady_clock::now() + std::chrono::seconds(120));
  if (!out || out->exit_code != 0) state.SkipWithError("the side program failed");
  benchmark::DoNotOptimize(out);
}

// With WNOHANG, waitpid returns 0 while a child still runs and a pid when it reaps a finished one.
// Only -1 with ECHILD means that the process has no children at all, so a zombie counts as left
// over too.
bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

void BM_FfprobeDirect(benchmark::State& state) {
  // The argument list comes from the library's own builder, so the baseline runs the command line
  // that builder yields.
  const auto args = video::ffprobe_args(clips().faststart, std::nullopt);
  for (auto _ : state) run_directly("ffprobe", args, state);
}
void BM_ProbeVideoSummary(benchmark::State& state) {
  for (auto _ : state) {
    auto s = video::probe_video_summary(clips().faststart, std::nullopt);
    // Checking the known clip width catches a probe that succeeds but reads the wrong data.
    if (!s || s->width != 1920) state.SkipWithError("probe failed");
  }
}

// Describes one frame at 1 s, shrunk to fit a 512 x 512 box with its proportions kept: 1920x1080
// becomes 512x288.
video::FrameGrab grab_of_clip() {
  video::FrameGrab g;
  g.seek = video::SeekMode::input;
  g.seek_time = 1;
  g.path = clips().faststart;
  g.threads = video::frame_thread_count();
  g.scale = "scale=w=512:h=512:force_original_aspect_ratio=decrease";
  g.selector = "0:v:0";
  return g;
}
// Baseline for BM_ProbeHeifOrMov: one ffprobe run followed by one ffmpeg run per iteration, with
// both argument lists built before timing starts.
void BM_ProbeAndGrabDirect(benchmark::State& state) {
  const auto probe = video::ffprobe_args(clips().faststart, std::nullopt);
  const auto grab = video::frame_grab_args(grab_of_clip());
  for (auto _ : state) {
    run_directly("ffprobe", probe, state);
    run_directly("ffmpeg", grab, state);
  }
}
void BM_ProbeHeifOrMov(benchmark::State& state) {
  for (auto _ : state) {
    auto r = video::probe_heif_or_mov({clips().faststart, 512, std::nullopt, std::nullopt}, std::nullopt);
    // Two outcomes count as failure: an error, and a success that holds no picture.
    if (!r || !*r) state.SkipWithError("grab failed");
  }
}

// 32 grabs, 4 at a time, and no child left afterwards.
void BM_ParallelGrabs(benchmark::State& state) {
  for (auto _ : state) {
    // Both counters are shared by the four workers, hence atomic.
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
      workers.emplace_back([&] {
        // fetch_add returns the old value, so the workers claim tickets 0 to 31 exactly once
        // between them. Each worker stops at its first ticket of 32 or more.
        while (next.fetch_add(1) < 32)
          if (auto r = video::probe_heif_or_mov({clips().faststart, 512, std::nullopt, 50}, std::nullopt); !r || !*r) ++failed;
      });
    // All workers must have ended before the child check, or a grab still running would be taken
    // for a leftover.
    for (auto& w : workers) w.join();
    if (failed || !no_child_left()) state.SkipWithError("a grab failed or a child was left");
  }
}

// Supplies the surroundings of a playback request without the application: paths pass through
// unchanged as media URLs, and trimming does nothing, so it can't disturb the timing. The cache
// path is captured by value, so the returned environment doesn't depend on the argument's
// lifetime.
cmds::PrepareEnvironment bench_environment(const fs::path& cache) {
  cmds::PrepareEnvironment env;
  env.programs = std::nullopt;
  env.media_url = [](std::string_view p) -> Result<std::string> { return std::string(p); };
  env.cache_folder = [cache]() -> Result<fs::path> { return cache; };
  env.start_trim = [](fs::path) {};
  return env;
}

void BM_PrepareDirect(benchmark::State& state) {
  testkit::TempDir cache;
  cmds::VideoManager manager;
  auto env = bench_environment(cache.path());
  for (auto _ : state) {
    auto r = cmds::prepare_video_for_playback(manager, clips().faststart.string(), "bench", std::nullopt, std::nullopt, env);
    // The fast-start clip should be playable as it is; another action would mean that different
    // work was being timed.
    if (!r || r->action != "direct") state.SkipWithError("not direct");
  }
}

void BM_FfmpegRemuxDirect(benchmark::State& state) {
  testkit::TempDir out;
  // Uses the same 60 s clip as BM_PrepareRemux60s, so the two times can be set against each other.
  const auto args = video::playback_copy_args(video::PlaybackAction::remux, clips().later, out / "copy.mp4");
  for (auto _ : state) run_directly("ffmpeg", args, state);
}
void BM_PrepareRemux60s(benchmark::State& state) {
  testkit::TempDir cache;
  cmds::VideoManager manager;
  auto env = bench_environment(cache.path());
  for (auto _ : state) {
    auto r = cmds::prepare_video_for_playback(manager, clips().later.string(), "bench", std::nullopt, std::nullopt, env);
    // A result with another action, such as one that made no copy, must not pass as a remux time.
    if (!r || r->action != "remux") state.SkipWithError("not a remux");
    // Deleting the cache is kept out of the measured time.
    state.PauseTiming();
    fs::remove_all(cache.path());  // the next run makes the copy again
    state.ResumeTiming();
  }
}

}  // namespace

// Wall-clock time is used here and below because the work happens in child processes, whose CPU
// time isn't part of this process's own.
BENCHMARK(BM_FfprobeDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ProbeVideoSummary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ProbeAndGrabDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ProbeHeifOrMov)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// Two iterations already make 64 grabs.
BENCHMARK(BM_ParallelGrabs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PrepareDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FfmpegRemuxDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrepareRemux60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
