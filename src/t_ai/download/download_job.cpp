// The download job from the lock to the installed folder, and its cancel. The order of the
// installation keeps one rule: at every moment either the previous model or the new one is the
// folder `multilingual`, or the previous one waits as `multilingual.backup.{id}`, which the
// model loader puts back when it finds the folder missing and no installation running. A cancel
// that arrives while the folders move rolls back to the previous model.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "t_ai/ai_state.hpp"
#include "t_ai/download/checksums.hpp"
#include "t_ai/download/job_parts.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/model_paths.hpp"
#include "t_ai/tokenizer/tokenizer.hpp"
#include "t_utils/text.hpp"

namespace vyx::ai {

namespace download {

void JobState::send(double fraction, std::string_view file) const {
  if (!job->emit) return;
  // Rounds to the nearest percent, so 0.996 already shows as 100 before the "complete" event; a
  // fraction outside 0 to 1 is clamped first.
  const auto percent = static_cast<std::int64_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0));
  job->emit(DownloadProgress{percent, downloaded, total, id, std::string(file)});
}

http::RequestOptions JobState::request(std::optional<std::string> range, std::optional<std::string> agent) const {
  http::RequestOptions o;
  if (range) o.headers.emplace_back("Range", std::move(*range));
  o.user_agent = std::move(agent);
  o.https_only = true;
  o.ca_file = settings.ca_file;
  return o;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be digits: "12a" stops early and fails, as do an empty string, a sign and
  // a number beyond 64 bits.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool visible_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

std::string status_text(long status) {
  auto reason = http::reason_phrase(status);
  return reason.empty() ? fmt::format("HTTP status {}", status) : fmt::format("HTTP status {} {}", status, reason);
}

namespace {

// Holds the download lock from step 1 to the end.
class LockHold {
 public:
  explicit LockHold(std::atomic<bool>& flag) : flag_(&flag) {
    bool expected = false;
    // Losing the exchange clears the pointer, so that the destructor of a refused attempt does not
    // release the lock of the job that is running.
    if (!flag.compare_exchange_strong(expected, true)) flag_ = nullptr;
  }
  ~LockHold() {
    if (flag_) flag_->store(false);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  bool held() const { return flag_ != nullptr; }

 private:
  std::atomic<bool>* flag_;
};

// The installing flag, cleared on every exit once set.
class InstallingHold {
 public:
  explicit InstallingHold(AiState* state) : state_(state) {
    if (state_) state_->installing.store(true);
  }
  ~InstallingHold() {
    if (state_) state_->installing.store(false);
  }
  InstallingHold(const InstallingHold&) = delete;
  InstallingHold& operator=(const InstallingHold&) = delete;

 private:
  AiState* state_;
};

std::filesystem::path with_extension(const std::filesystem::path& dir, std::string_view extension) {
  // Appends to the full folder name and stays in the same parent: `multilingual` with "download"
  // gives the sibling `multilingual.download`, which can later be renamed into place.
  return dir.parent_path() / (dir.filename().string() + "." + std::string(extension));
}

Result<std::filesystem::path> model_folder(const DownloadSettings& settings) {
  // A folder from the settings wins; the default location, whose lookup may fail, is asked for
  // only when none is set.
  if (!settings.model_dir.empty()) return settings.model_dir;
  return multilingual_model_dir();
}

std::string error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// Returns an error code, so a result that tests true means the move failed. It holds a reference
// to the hooks, which must outlive it.
struct Renamer {
  const DownloadHooks& hooks;
  std::error_code operator()(const std::filesystem::path& from, const std::filesystem::path& to) const {
    if (hooks.rename) return hooks.rename(from, to);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  }
};

// Failures are dropped, and a folder that does not exist counts as removed, so callers cannot
// learn from this whether the tree is really gone.
void remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

// Steps 5 to 12: the staging folder filled with both verified files.
Status stage_files(JobState& s) {
  {
    std::error_code ec;
    std::filesystem::create_directories(s.staging, ec);
    if (ec) return fail(error_text(ec));
  }
  if (s.settings.metadata_url.empty() || s.settings.download_base.empty())
    return fail("Failed to create download client: no model release address is configured");
  // Both addresses are checked before the first request goes out.
  for (const std::string* url : {&s.settings.metadata_url, &s.settings.download_base})
    if (!http::allowed_under_https_rule(*url))
      return failf("Failed to create download client: refused insecure address {}: only https is allowed", *url);

  s.total = download::total_size(s);

  // The checksum file, and its signature when the build holds a key: nothing of it is read
  // before it is known to be the maker's.
  auto fetch_checksums = [&](const std::string& url) -> Result<std::string> {
    auto got = download::fetch_text(url, s.settings.limits.checksums, s.request());
    if (!got) return failf("Failed to download multilingual model checksums: {}", got.error());
    return got;
  };
  // The names are joined without a separator, so the base must end in a slash.
  const std::string checksum_url = s.settings.download_base + "sha256sums.txt";
  // With neither a key nor both pins the checksums could never be accepted, so the job ends before
  // fetching them.
  if (s.settings.signing_key.empty() && !(s.settings.pinned_model && s.settings.pinned_tokenizer))
    return fail("Failed to download multilingual model checksums: no signing key or pinned checksums are configured");
  VYX_TRY(auto checksums, fetch_checksums(checksum_url));
  std::optional<std::string> signature;
  // With a key set, a signature that cannot be fetched ends the job here, even when the build also
  // has pins.
  if (!s.settings.signing_key.empty()) {
    VYX_TRY(auto sig, fetch_checksums(checksum_url + ".minisig"));
    signature = std::move(sig);
  }
  if (auto trusted = download::check_checksum_source(s.settings, checksums, signature); !trusted)
    return failf("Failed to download multilingual model checksums: {}", trusted.error());
  // Comes after the signature check, which works on the raw bytes.
  if (!utils::is_valid_utf8(checksums))
    return fail("Failed to read multilingual model checksums: stream did not contain valid UTF-8");
  // Index 0 is the model and index 1 the tokenizer, as the pin check below expects; `fetch_item`
  // uses the same index to find each file's checksum.
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    VYX_TRY(auto sum, download::checksum_for(checksums, kItems[i].file_name));
    s.sha256[i] = std::move(sum);
  }
  if (auto pinned = download::check_pins(s.settings, s.sha256[0], s.sha256[1]); !pinned)
    return failf("Failed to download multilingual model checksums: {}", pinned.error());
  // A pinned size later replaces the size the server reports when `fetch_item` verifies the
  // finished file.
  if (s.settings.pinned_model && s.settings.pinned_tokenizer) {
    s.pinned_size[0] = s.settings.pinned_model->size;
    s.pinned_size[1] = s.settings.pinned_tokenizer->size;
  }

  VYX_TRY_STATUS(s.cancelled());
  s.send(0, "start");
  for (std::size_t i = 0; i < kItems.size(); ++i) VYX_TRY_STATUS(download::fetch_item(s, i));
  return ok();
}

// Step 13: both files load; either failing removes the staging folder.
Status validate_staged(JobState& s) {
  VYX_TRY_STATUS(s.cancelled());
  {
    auto tokenizer = Tokenizer::from_file(s.staging / "tokenizer.json");
    if (!tokenizer) {
      // Must go: `fetch_item` keeps any file whose checksum matches, so the next attempt would
      // skip the download and fail on the same file again.
      remove_tree(s.staging);
      return failf("Downloaded tokenizer is invalid: {}", tokenizer.error());
    }
  }
  if (!s.job->onnx) {
    remove_tree(s.staging);
    return fail("Downloaded text model is invalid: the ONNX runtime is not available");
  }
  // The session is opened only to prove that the model loads; it is dropped on return, before the
  // folder is moved.
  auto session = create_onnx_session(*s.job->onnx, s.staging / "text_model.onnx", "text");
  if (!session) {
    remove_tree(s.staging);
    return failf("Downloaded text model is invalid: {}", session.error().message);
  }
  return ok();
}

// Steps 15 to 19.
Status install(JobState& s) {
  const Renamer rename{s.settings.hooks};
  // A cancel raises the counter, so the job is live only while the counter still equals its own
  // id.
  const auto& live = [&] { return s.job->downloads->counter.load() == s.id; };
  // Declared before the first move so that the flag covers every rename below, rollbacks included,
  // and is cleared on whichever return is taken.
  InstallingHold installing(s.job->ai_state);
  // A leftover folder with the same id would make the rename below fail, since a directory cannot
  // be renamed over one that has content.
  remove_tree(s.backup);
  std::error_code ec;
  const bool had_model = std::filesystem::exists(s.model_dir, ec);
  if (had_model) {
    if (auto moved = rename(s.model_dir, s.backup))
      return failf("Failed to prepare existing model for replacement: {}", error_text(moved));
  }
  if (s.settings.hooks.before_install_check) s.settings.hooks.before_install_check();
  // The old model is already set aside but the new one is not yet in place, so undoing takes a
  // single rename back.
  if (!live()) {
    if (had_model) (void)rename(s.backup, s.model_dir);
    remove_tree(s.staging);
    return fail("Download canceled");
  }
  if (auto moved = rename(s.staging, s.model_dir)) {
    // Only the previous model is put back; the staging folder is left, so its verified files can
    // serve the next attempt.
    if (had_model) (void)rename(s.backup, s.model_dir);
    return failf("Failed to install downloaded multilingual model: {}", error_text(moved));
  }
  if (s.settings.hooks.before_late_check) s.settings.hooks.before_late_check();
  // Second look at the counter, for a cancel that came after the first check, while the new folder
  // was being moved in. From here the rollback has to take the new model out before the old one
  // can return.
  if (!live()) {
    // With no earlier model there is nothing to restore, so the new folder is simply deleted.
    if (!had_model) {
      remove_tree(s.model_dir);
      return fail("Download canceled");
    }
    if (auto back = rename(s.model_dir, s.staging))
      return failf("Failed to cancel multilingual model installation: {}", error_text(back));
    // If the old model cannot return, the new one is moved back in, so that the folder is not left
    // missing; the job still reports the failure.
    if (auto restored = rename(s.backup, s.model_dir)) {
      (void)rename(s.staging, s.model_dir);
      return failf("Failed to restore previous multilingual model: {}", error_text(restored));
    }
    remove_tree(s.staging);
    return fail("Download canceled");
  }
  // The backup is given up only after the last check. A cancel from here on no longer undoes
  // anything, and the job ends as a success.
  remove_tree(s.backup);
  s.send(1.0, "complete");
  return ok();
}

}  // namespace
}  // namespace download

Status check_download_cancelled(const ModelDownloads& downloads, std::uint64_t id) {
  // Any change of the counter counts: job 5 is cancelled once the counter reads 6.
  if (downloads.counter.load() != id) return fail("Download canceled");
  return ok();
}

void remove_partial_model_downloads(const std::filesystem::path& model_dir) {
  // The final dot matters: `multilingual.download.3` matches, while the current staging folder
  // `multilingual.download` does not and stays available for resuming.
  const std::string prefix = model_dir.filename().string() + ".download.";
  std::error_code ec;
  std::filesystem::directory_iterator it(model_dir.parent_path(), ec);
  if (ec) return;
  // Paths are gathered first because deleting entries during the walk leaves it unspecified what
  // the iterator still visits.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : it)
    if (entry.path().filename().string().starts_with(prefix)) doomed.push_back(entry.path());
  for (const auto& p : doomed) {
    std::error_code ignored;
    std::filesystem::remove_all(p, ignored);
  }
}

Status download_multilingual_model(const DownloadJob& job) {
  // Taken before the counter is touched: a second call that is refused must not raise it, since
  // that would cancel the running job. The lock is held until this function returns, installation
  // included.
  download::LockHold lock(job.downloads->running);
  if (!lock.held()) return fail("A multilingual model download is already running");
  download::JobState s;
  s.job = &job;
  s.settings = job.downloads->settings_copy();
  // The id is the counter's new value: from 4 the job becomes 5, and a cancel moves the counter to
  // 6.
  s.id = job.downloads->counter.fetch_add(1) + 1;
  VYX_TRY(s.model_dir, download::model_folder(s.settings));
  s.staging = download::with_extension(s.model_dir, "download");
  s.backup = download::with_extension(s.model_dir, fmt::format("backup.{}", s.id));
  remove_partial_model_downloads(s.model_dir);
  VYX_TRY_STATUS(download::stage_files(s));
  VYX_TRY_STATUS(download::validate_staged(s));
  // A cancel here keeps the complete staging folder for the next attempt.
  VYX_TRY_STATUS(s.cancelled());
  return download::install(s);
}

Status cancel_multilingual_model_download(ModelDownloads& downloads) {
  // Raised first, so that the job is cancelled even if the folder cannot be determined below. This
  // does not wait for the job, which stops at its next check.
  downloads.counter.fetch_add(1);
  VYX_TRY(auto dir, download::model_folder(downloads.settings_copy()));
  remove_partial_model_downloads(dir);
  return ok();
}

}  // namespace vyx::ai
