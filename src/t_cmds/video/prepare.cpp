/*
 * Turns a video into a URL for the player: ffprobe helps choose between the file itself and an
 * ffmpeg copy, which is written to a temporary file and then renamed into the cache folder. Each
 * player has at most one entry in current_requests and one ffmpeg in running. Cancels, clears and
 * newer requests act by changing these maps, and the thread waiting for the copy notices at its
 * next poll. Jobs are moved out of running under its lock but destroyed after it is released,
 * because destroying one kills and reaps a process.
 */
#include "t_cmds/video/prepare.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "core/runtime.hpp"
#include "platform/fs_steps.hpp"
#include "t_cache_storage/cache_location.hpp"
#include "t_http/media_server.hpp"
#include "t_utils/local_files.hpp"
#include "t_video/ffprobe.hpp"
#include "t_video/playback.hpp"
#include "t_video/video_cache.hpp"

namespace vyx::cmds {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using video::PlaybackAction;

// A finished ffmpeg, a cancel or the deadline is noticed up to about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Takes the player's job out of the map when `matches` holds for it; the caller drops it
// (which kills and reaps its ffmpeg) after the lock is released.
template <class Match>
VideoManager::Running take_job(VideoManager& state, const std::string& player_id, Match matches) {
  std::lock_guard lock(state.running_mutex);
  auto it = state.running.find(player_id);
  // The empty job returned here holds no process, so callers can drop the result whether or not
  // something matched.
  if (it == state.running.end() || !matches(it->second)) return {};
  VideoManager::Running job = std::move(it->second);
  state.running.erase(it);
  return job;
}

void remove_file(const fs::path& p) { ::unlink(p.c_str()); }

std::optional<std::uint64_t> regular_file_size(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Moves the finished copy into place unless another copy got there first. True when the final
// copy exists afterwards (ours or the other one).
bool publish_copy(const fs::path& temp, const fs::path& final_path) {
  // This is only a shortcut. A copy that appears between this check and the rename is caught by
  // EEXIST below.
  if (::access(final_path.c_str(), F_OK) == 0) {
    remove_file(temp);  // another player finished the same copy first
    return true;
  }
  const int e = platform::rename_noreplace(temp, final_path);
  if (e == 0) return true;
  if (e == EEXIST) {
    remove_file(temp);
    return true;
  }
  remove_file(temp);
  return false;
}

// One request from its registration to its end; every way out unregisters it.
class Preparation {
 public:
  // The deadline is fixed once, so the probe, a remux and a fallback transcode share it: with 30
  // s, a remux that fails 12 s after the start leaves 18 s for the transcode.
  Preparation(VideoManager& state, std::string path, std::string player, std::uint64_t id,
              const PrepareEnvironment& env)
      : state_(state), path_(std::move(path)), player_(std::move(player)), id_(id), env_(env),
        deadline_(clock::now() + env.deadline) {}
  // Does nothing when answer() has already unregistered the request or a newer one has replaced
  // it, since only an entry with this id is removed.
  ~Preparation() { unregister_prepare_request(state_, player_, id_); }

  bool active() const { return is_prepare_request_active(state_, player_, id_); }

  // "process" makes every video a transcode, while "compatible" only turns a direct answer into a
  // remux. For a video judged direct, no force serves the file itself, "compatible" a remuxed copy
  // and "process" a transcoded one.
  Result<VideoPrepareResult> run(const std::optional<std::string>& force) {
    const bool force_process = force == "process";
    const bool force_compatible = force == "compatible";
    PlaybackAction decided = PlaybackAction::transcode;
    // The callback reports whether this request is still current. A probe ended by a cancel has
    // its own error code, which must be told apart from a probe failure because a forced request
    // carries on after the latter.
    auto probe = video::run_ffprobe_watched(path_, static_cast<std::uint64_t>(env_.probe_limit.count()),
                                            [this] { return active(); }, env_.programs);
    if (!probe) {
      if (probe.error().code == ErrorCode::cancelled) return fail(ErrorCode::cancelled, std::string(kPrepareCancelled));
      if (!force_process && !force_compatible) return failf("Probe failed: {}", probe.error());
    } else {
      decided = video::decide_playback(*probe, path_);
    }
    // The request may have been cancelled or replaced during the probe, and the direct answer
    // below has no later check.
    if (!active()) return fail(ErrorCode::cancelled, std::string(kPrepareCancelled));

    PlaybackAction action = decided;
    if (force_process) {
      action = PlaybackAction::transcode;
    } else if (decided == PlaybackAction::direct) {
      if (!force_compatible) return answer(path_, PlaybackAction::direct);
      action = PlaybackAction::remux;
    }

    VYX_TRY(fs::path folder, env_.cache_folder());
    std::error_code ec;
    if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);  // a failure shows at the ffmpeg start
    const std::string final_name = video::prepared_copy_name(path_);
    const fs::path final_path = folder / final_name;
    // The name carries the player and the request id, so requests copying the same video at once
    // do not write into one file. It lies in the same folder as the final copy, which lets a plain
    // rename publish it.
    temp_ = folder / video::prepared_temp_name(final_name, player_, id_);

    if (auto size = regular_file_size(final_path)) {
      // Reuse needs more than 32,768 bytes: a file of exactly that size is deleted and made again,
      // and so is a larger one under "process".
      if (*size > kReuseAbove && (!force || force_compatible)) return answer(final_path.string(), action);
      remove_file(final_path);
    }

    // Runs at most twice: a remux with a non-zero exit code is followed by one transcode, and a
    // failed transcode ends the request. A cancel, a preemption or the deadline comes back as an
    // error and is not retried.
    for (;;) {
      auto outcome = copy_once(action);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome == 0) break;
      remove_file(temp_);
      if (action != PlaybackAction::remux) return failf("FFmpeg failed: exit code: {}", *outcome);
      action = PlaybackAction::transcode;  // the same deadline
    }
    if (!publish_copy(temp_, final_path)) return fail("Rename failed");
    // Direct answers and reused copies have returned earlier, so a trim follows only a request
    // that ran ffmpeg to the end.
    if (env_.start_trim) env_.start_trim(folder);
    return answer(final_path.string(), action);
  }

 private:
  // The request is unregistered before the URL is made, so a cancel arriving from here on finds
  // nothing to end.
  Result<VideoPrepareResult> answer(const std::string& served, PlaybackAction action) {
    unregister_prepare_request(state_, player_, id_);
    VYX_TRY(std::string url, env_.media_url(served));
    return VideoPrepareResult{std::move(url), std::string(video::playback_action_name(action))};
  }

  // One ffmpeg run into the temporary file: its exit code, or how the request ended.
  Result<int> copy_once(PlaybackAction action) {
    platform::ChildCommand cmd{video::get_ffmpeg_program(env_.programs), video::playback_copy_args(action, path_, temp_),
                               platform::Stdio::null, platform::Stdio::null};
    auto child = platform::ChildProcess::spawn(cmd);
    if (!child) return fail(child.error());
    auto process = std::make_shared<VideoProcess>(std::move(*child));
    VideoManager::Running replaced;
    {
      // The check and the entry into running share this lock. A cancel or a newer request changes
      // current_requests first and takes the job second, so it is either seen here or finds the
      // process in the map. With separate locking, an ffmpeg could be stored after the cancel
      // meant to stop it.
      std::lock_guard requests(state_.requests_mutex);
      auto it = state_.current_requests.find(player_);
      if (it == state_.current_requests.end() || it->second != id_) {
        process.reset();  // killed and reaped before its file goes
        remove_file(temp_);
        return fail(ErrorCode::cancelled, std::string(kPrepareCancelled));
      }
      std::lock_guard running(state_.running_mutex);
      auto& slot = state_.running[player_];
      replaced = std::exchange(slot, VideoManager::Running{process, id_});
    }
    // A displaced job is destroyed here, with both locks free, so that ending its process holds up
    // no other player.
    replaced = {};
    // While this handle lived, removing the map entry would not stop ffmpeg.
    process.reset();  // the map holds the only handle now

    for (;;) {
      // The deadline is tested before the exit, so a copy first seen finished after it still
      // counts as late. Matching on the id leaves a newer request's job alone.
      if (clock::now() >= deadline_) {
        take_job(state_, player_, [&](const VideoManager::Running& j) { return j.request_id == id_; });
        remove_file(temp_);
        return fail(std::string(kRequiresExternalPlayer));
      }
      auto seen = look_at_job();
      if (!seen) return std::unexpected(seen.error());
      switch (seen->state) {
        case JobState::exited:
          // The temporary file stays, because run() publishes or removes it depending on the exit
          // code.
          return seen->exit_code;
        case JobState::gone:  // a cancel or a clear took it
          remove_file(temp_);
          return fail(ErrorCode::cancelled, std::string(kPrepareCancelled));
        case JobState::other:
          remove_file(temp_);  // ours alone: the newer request writes a file of its own
          return fail(std::string(kTaskPreempted));
        case JobState::running:
          std::this_thread::sleep_for(kPollInterval);
          break;
      }
    }
  }

  // `gone` means the player has no job at all, `other` that the job in the map belongs to a
  // different request.
  enum class JobState { running, exited, gone, other };
  struct Seen {
    JobState state;
    int exit_code = 0;
  };

  // The player's job as it is now; this request's finished job leaves the map.
  Result<Seen> look_at_job() {
    // Declared before the lock guard because locals are destroyed in reverse order.
    VideoManager::Running finished;  // dropped after the lock is released
    std::lock_guard lock(state_.running_mutex);
    auto it = state_.running.find(player_);
    if (it == state_.running.end()) return Seen{JobState::gone};
    if (it->second.request_id != id_) return Seen{JobState::other};
    // Gives an error, an empty optional while ffmpeg still runs, or the exit code. The first and
    // the last both take the job off the map.
    auto polled = it->second.process->child.poll_exit();
    if (polled && !*polled) return Seen{JobState::running};
    finished = std::move(it->second);
    state_.running.erase(it);
    if (!polled) return failf("Process crashed: {}", polled.error().message);
    return Seen{JobState::exited, **polled};
  }

  VideoManager& state_;
  std::string path_, player_;
  std::uint64_t id_;
  // Kept by reference, so the caller's environment must outlive the request.
  const PrepareEnvironment& env_;
  clock::time_point deadline_;
  fs::path temp_;
};

}  // namespace

Result<fs::path> video_cache_folder() {
  VYX_TRY(fs::path cache, cache::get_local_cache_dir());
  return cache / "video_cache";
}

PrepareEnvironment default_prepare_environment() {
  PrepareEnvironment env;
  env.media_url = [](std::string_view path) { return http::make_media_server_url(path); };
  env.cache_folder = video_cache_folder;
  // The trim runs on the shared runtime, so the answer does not wait for it. The task owns its
  // copy of the folder path, as the caller's may be gone by then.
  env.start_trim = [](fs::path folder) {
    rt::shared().spawn_blocking_detached("trim_video_cache",
                                         [folder = std::move(folder)] { video::trim_video_cache(folder); });
  };
  return env;
}

namespace {
std::mutex environment_mutex;
std::optional<PrepareEnvironment>& installed_environment() {
  static std::optional<PrepareEnvironment> env;
  return env;
}
}  // namespace

// Returns a copy made under the lock, so a later installation does not disturb a request already
// using it.
PrepareEnvironment prepare_environment() {
  std::lock_guard lock(environment_mutex);
  return installed_environment() ? *installed_environment() : default_prepare_environment();
}

void set_prepare_environment_for_tests(std::optional<PrepareEnvironment> env) {
  std::lock_guard lock(environment_mutex);
  installed_environment() = std::move(env);
}

bool is_prepare_request_active(VideoManager& state, const std::string& player_id, std::uint64_t request_id) {
  std::lock_guard lock(state.requests_mutex);
  auto it = state.current_requests.find(player_id);
  return it != state.current_requests.end() && it->second == request_id;
}

void unregister_prepare_request(VideoManager& state, const std::string& player_id, std::uint64_t request_id) {
  std::lock_guard lock(state.requests_mutex);
  auto it = state.current_requests.find(player_id);
  if (it != state.current_requests.end() && it->second == request_id) state.current_requests.erase(it);
}

Result<VideoPrepareResult> prepare_video_for_playback(VideoManager& state, const std::string& path,
                                                      const std::string& player_id,
                                                      const std::optional<std::string>& force,
                                                      std::optional<std::uint64_t> request_id,
                                                      const PrepareEnvironment& env) {
  // Both refusals come before the registration and therefore leave the player's older request
  // running.
  VYX_TRY_STATUS(utils::ensure_not_online_only(path));
  if (video::is_mpeg_program_stream(path)) return fail(std::string(kRequiresExternalPlayer));
  // fetch_add returns the value before the increment: a counter at 7 gives id 7 and is left at 8.
  std::uint64_t id = request_id ? *request_id : state.request_counter.fetch_add(1);
  {
    std::lock_guard lock(state.requests_mutex);
    state.current_requests[player_id] = id;
  }
  // Must follow the registration: an older request that has not stored its ffmpeg yet then sees
  // the new id and gives up.
  take_job(state, player_id, [](const VideoManager::Running&) { return true; });  // the older request's ffmpeg
  Preparation preparation(state, path, player_id, id, env);
  return preparation.run(force);
}

void cancel_video_prepare(VideoManager& state, const std::string& player_id, std::optional<std::uint64_t> request_id) {
  {
    std::lock_guard lock(state.requests_mutex);
    auto it = state.current_requests.find(player_id);
    // A cancel for request 4 while 5 is current changes nothing; without an id, whatever is
    // current is cancelled.
    if (it == state.current_requests.end() || (request_id && it->second != *request_id)) return;
    state.current_requests.erase(it);
  }
  // The id is compared again because a newer request may have stored its own ffmpeg since the
  // first lock was released.
  take_job(state, player_id,
           [&](const VideoManager::Running& j) { return !request_id || j.request_id == *request_id; });
}

void clear_video_cache(VideoManager& state, const std::function<Result<fs::path>()>& cache_folder) {
  std::map<std::string, VideoManager::Running> jobs;
  {
    // current_requests is left alone: the waiting requests find their job gone at the next poll
    // and end as cancelled.
    std::lock_guard lock(state.running_mutex);
    jobs.swap(state.running);
  }
  jobs.clear();  // every ffmpeg killed and reaped
  // Two poll intervals, which gives the waiting requests time to notice and delete their temporary
  // files before the folder is emptied.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto folder = cache_folder();
  if (!folder) return;
  std::error_code ec;
  if (!fs::exists(*folder, ec)) return;
  // The folder goes together with its contents, so it is created again afterwards.
  fs::remove_all(*folder, ec);
  fs::create_directories(*folder, ec);
}

}  // namespace vyx::cmds

// The JSON codecs of the records of prepare.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::cmds::VideoPrepareResult>;
