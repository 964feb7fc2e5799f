// The download's build settings. The release addresses and pins are CMake cache values, empty by
// default: such a build has nothing to download from, and only then do the test variables point
// it at a loopback server (a configured build never lets the environment replace its host, its
// key or its authorities).
#include <cstdlib>
#include <charconv>

#include "t_ai/download/model_download.hpp"

#ifndef VYX_MODEL_RELEASE_URL
#define VYX_MODEL_RELEASE_URL ""
#endif
#ifndef VYX_MODEL_DOWNLOAD_BASE
#define VYX_MODEL_DOWNLOAD_BASE ""
#endif
#ifndef VYX_MODEL_PIN_TEXT_MODEL
#define VYX_MODEL_PIN_TEXT_MODEL ""
#endif
#ifndef VYX_MODEL_PIN_TOKENIZER
#define VYX_MODEL_PIN_TOKENIZER ""
#endif

namespace vyx::ai {
namespace {

using namespace std::chrono_literals;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "{sha256}:{size}"; anything else: no pin.
std::optional<PinnedFile> parse_pin(std::string_view text) {
  auto colon = text.find(':');
  if (colon != 64) return std::nullopt;
  PinnedFile pin{std::string(text.substr(0, 64)), 0};
  auto size = text.substr(65);
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), pin.size);
  if (ec != std::errc() || end != size.data() + size.size()) return std::nullopt;
  return pin;
}

http::Limits base_limits() {
  http::Limits l;
  l.connect_timeout = 30s;
  l.stall_time = 60s;
  l.read_timeout = 60s;
  l.max_redirects = 10;
  return l;
}

}  // namespace

DownloadLimits default_download_limits() {
  DownloadLimits d{base_limits(), base_limits(), base_limits()};
  d.metadata.total_timeout = 20s;
  d.metadata.max_body_bytes = 4ull * 1024 * 1024;
  d.checksums.total_timeout = 30s;
  d.checksums.max_body_bytes = 1024 * 1024;
  d.files.total_timeout = 0ms;
  d.files.head_timeout = 60s;
  d.files.max_body_bytes = UINT64_MAX;
  return d;
}

DownloadSettings build_download_settings(std::string signing_key, SignatureCheck check) {
  DownloadSettings s;
  s.metadata_url = VYX_MODEL_RELEASE_URL;
  s.download_base = VYX_MODEL_DOWNLOAD_BASE;
  s.signing_key = std::move(signing_key);
  s.check_signature = std::move(check);
  s.pinned_model = parse_pin(VYX_MODEL_PIN_TEXT_MODEL);
  s.pinned_tokenizer = parse_pin(VYX_MODEL_PIN_TOKENIZER);
  if (s.metadata_url.empty() && s.download_base.empty()) {
    s.metadata_url = env_or_empty("VYX_MODEL_RELEASE_URL");
    s.download_base = env_or_empty("VYX_MODEL_DOWNLOAD_BASE");
    if (auto key = env_or_empty("VYX_MODEL_SIGNING_KEY"); !key.empty()) s.signing_key = key;
    s.ca_file = env_or_empty("VYX_MODEL_CA_FILE");
  }
  return s;
}

}  // namespace vyx::ai
