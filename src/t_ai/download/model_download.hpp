// The multilingual text model's download: two files from the model release host, resumed by
// byte ranges into the staging folder beside the model folder, checked against a signed (or
// pinned) checksum file, proven to load, and installed in place of the previous copy with a
// backup and a rollback. One job at a time; a cancel moves the download counter and the job
// stops at its next check. Progress goes out through the job's `emit`.
//
//   auto downloads = std::make_shared<ModelDownloads>(settings);   // one per process (Services)
//   Status done = download_multilingual_model({downloads, &ai_state, &onnx, emit});
//   cancel_multilingual_model_download(*downloads);                // from another thread
//
// The job blocks (libcurl and the file writes): run it on the blocking pool.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/http_client/http_client.hpp"

namespace vyx::ai {

struct AiState;
namespace ort {
class Environment;
}

// The payload of `image_search_model_download_progress`.
struct DownloadProgress {
  std::int64_t progress = 0;  // percent, rounded
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;  // 0: unknown
  std::uint64_t download_id = 0;
  std::string file;  // "start", "text_model", "tokenizer", "complete"
};

// A checksum the build fixes for one file, which the downloaded checksum file must repeat.
struct PinnedFile {
  std::string sha256;  // 64 hexadecimal digits
  std::uint64_t size = 0;
};

// The request limits of one job: connect 30 s and 60 s without a byte everywhere; the release
// metadata and each size probe 20 s in all, the checksum file 30 s, the model files no total
// limit but 60 s for their head. Tests shorten them.
struct DownloadLimits {
  http::Limits metadata;
  http::Limits checksums;
  http::Limits files;
};
DownloadLimits default_download_limits();

// Test points of the installation.
struct DownloadHooks {
  std::function<void()> before_install_check;  // after the old model was moved aside
  std::function<void()> before_late_check;     // after the new model was moved in
  // Renames the model folders (none: std::filesystem::rename).
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// Checks a minisign signature: the key and signature as the Base64 of their file texts.
using SignatureCheck =
    std::function<Status(std::string_view key_b64, std::string_view signature_b64, std::span<const unsigned char>)>;

struct DownloadSettings {
  std::string metadata_url;   // ends in "/releases/tags/models"; empty: not configured
  std::string download_base;  // ends in "/releases/download/models/"; empty: not configured
  // The checksum file's signature is checked with this key (Base64 of the public key file).
  std::string signing_key;
  SignatureCheck check_signature;
  // Pinned checksums of text_model.onnx and tokenizer.json; both or none.
  std::optional<PinnedFile> pinned_model;
  std::optional<PinnedFile> pinned_tokenizer;
  std::string ca_file;  // empty: the system's authorities
  DownloadLimits limits = default_download_limits();
  DownloadHooks hooks;
  std::filesystem::path model_dir;  // empty: multilingual_model_dir()
};

// The build's addresses and pins. When the build names no address, the test-only variables
// VYX_MODEL_RELEASE_URL, VYX_MODEL_DOWNLOAD_BASE, VYX_MODEL_SIGNING_KEY and VYX_MODEL_CA_FILE
// stand in (a build with addresses ignores them). `signing_key` is the program's update key.
DownloadSettings build_download_settings(std::string signing_key, SignatureCheck check);

// The process-wide part: the download lock, the download counter, the settings jobs start with.
struct ModelDownloads {
  explicit ModelDownloads(DownloadSettings s = {}) : settings(std::move(s)) {}

  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> counter{0};

  DownloadSettings settings_copy() const {
    std::lock_guard lock(mutex);
    return settings;
  }
  void set_settings(DownloadSettings s) {
    std::lock_guard lock(mutex);
    settings = std::move(s);
  }

 private:
  mutable std::mutex mutex;
  DownloadSettings settings;
};

struct DownloadJob {
  std::shared_ptr<ModelDownloads> downloads;
  AiState* ai_state = nullptr;      // its installing flag
  ort::Environment* onnx = nullptr;  // proves that the downloaded model loads
  std::function<void(const DownloadProgress&)> emit;
};

// Runs one job to its end; the failure is one of the fixed texts.
Status download_multilingual_model(const DownloadJob& job);

// Moves the counter (the running job stops at its next check) and removes the leftovers.
Status cancel_multilingual_model_download(ModelDownloads& downloads);

// Succeeds when the counter still equals `id`, else "Download canceled".
Status check_download_cancelled(const ModelDownloads& downloads, std::uint64_t id);

// Removes every entry beside `model_dir` named "{its name}.download." and more; never fails.
void remove_partial_model_downloads(const std::filesystem::path& model_dir);

// Size (when given) and SHA-256 of a downloaded file against what was expected.
Status verify_downloaded_model_file(std::optional<std::uint64_t> expected_size, const std::filesystem::path& path,
                                    std::string_view expected_sha256);

// The SHA-256 of a file in 64 KiB blocks, as 64 lower-case hexadecimal characters; the
// failures are "Failed to open {} for verification: {}" and "Failed to read {} for verification: {}".
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace vyx::ai

template <>
struct vyx::json::Record<vyx::ai::DownloadProgress> {
  using T = vyx::ai::DownloadProgress;
  static constexpr std::string_view name = "DownloadProgress";
  static constexpr auto fields =
      std::make_tuple(required("progress", &T::progress), required("downloadedBytes", &T::downloaded_bytes),
                      required("totalBytes", &T::total_bytes), required("downloadId", &T::download_id),
                      required("file", &T::file));
};
