// Signed updates: the check reads the release manifest of the configured endpoint; a download is
// verified against the configured public key before anything uses it. Without an endpoint
// nothing is contacted and the check finds no update.
#include <curl/curl.h>

#include <mutex>
#include <thread>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "framework/channel.hpp"
#include "framework/plugins/core_modules.hpp"
#include "framework/plugins/minisign.hpp"
#include "framework/plugins/plugins.hpp"

namespace vyx::framework {

using nlohmann::json;

namespace {

struct Fetched {
  std::string body;
};

// Performs one blocking GET and returns the body whole. The callback, if there is one, gets the
// size of each chunk as it arrives. Transport errors and statuses outside 200 to 299 come back as
// failures, so a caller never takes an error page for content.
Result<std::string> http_get(const std::string& url, long timeout_ms,
                             const std::function<void(std::size_t)>& on_chunk = {}) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("HTTP client could not be created");
  // The write callback is a plain C function and cannot capture, so the buffer and the chunk
  // callback reach it through this struct. It lives on the stack, which is enough because the
  // transfer ends before the function returns.
  struct Sink {
    std::string data;
    const std::function<void(std::size_t)>* on_chunk;
  } sink{{}, &on_chunk};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Limits the whole transfer including the body, so large files need a generous value.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Requests run on worker threads, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // The plus sign turns the lambda into a function pointer, which the variadic setopt call needs.
  // Returning any count other than the one received would make libcurl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* d) {
    auto* k = static_cast<Sink*>(d);
    k->data.append(p, s * n);
    if (*k->on_chunk) (*k->on_chunk)(s * n);
    return s * n;
  });
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Has to be read before the cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return failf("{}", curl_easy_strerror(rc));
  if (status < 200 || status >= 300) return failf("HTTP status {}", status);
  return std::move(sink.data);
}

// Dotted versions compared number by number ("0.10.0" > "0.9.3"); a leading "v" is ignored.
int compare_versions(std::string a, std::string b) {
  auto parts = [](std::string v) {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    std::vector<long> out;
    std::size_t i = 0;
    // Reading stops at a part that starts with neither a digit nor a dot. Within a part atol stops
    // at the first other character, so "1.2.3-beta" yields 1, 2, 3 and compares equal to "1.2.3".
    while (i < v.size() && (std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '.')) {
      std::size_t j = v.find('.', i);
      std::string part = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
      out.push_back(part.empty() ? 0 : std::atol(part.c_str()));
      if (j == std::string::npos) break;
      i = j + 1;
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Missing parts count as 0, which makes "1.2" equal to "1.2.0".
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Works in two steps that share the pending URL and signature: "check" finds a newer release and
// stores both, "download" fetches that URL and verifies the bytes. A download therefore needs an
// earlier successful check. Both run on their own threads, while "install" is answered at once on
// the caller's thread.
class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(UpdaterSettings settings, std::string current)
      : settings_(std::move(settings)), current_(std::move(current)) {}
  std::string_view name() const override { return "updater"; }

  bool invoke(Application&, std::string_view command, Invocation& inv) override {
    if (command == "check") return run(inv, [this](Invocation& i) { check(i); });
    if (command == "download") return run(inv, [this](Invocation& i) { download(i, false); });
    if (command == "download_and_install") return run(inv, [this](Invocation& i) { download(i, true); });
    if (command == "install") {
      inv.reply.error_message(install_message());
      return true;
    }
    return false;
  }

 private:
  static std::string install_message() {
    return "Installing updates is done by the system's package manager on Linux";
  }

  // Network work leaves the main thread.
  bool run(Invocation& inv, std::function<void(Invocation&)> body) {
    // The invocation, with its reply, moves into the thread and is answered from there; the caller
    // must not use it afterwards.
    std::thread([inv = std::move(inv), body = std::move(body)]() mutable { body(inv); }).detach();
    return true;
  }

  // Asks the endpoints in order, and the first valid manifest decides, even when it brings no
  // update. An endpoint that fails or sends something unusable only leaves its error text, which
  // is answered if none of the others does better.
  void check(Invocation& inv) {
    if (settings_.endpoints.empty() || settings_.pubkey.empty()) return inv.reply.ok_null();
    std::string last_error = "no endpoint answered";
    for (const auto& endpoint : settings_.endpoints) {
      auto text = http_get(endpoint, 8000);
      if (!text) {
        last_error = text.error();
        continue;
      }
      json manifest = vyx::json::parse_value_or_discarded(*text);
      if (!manifest.is_object() || !manifest.value("version", json()).is_string()) {
        last_error = "the release manifest is not valid";
        continue;
      }
      std::string version = manifest["version"];
      // An equal or older version is no update; a null answer says so.
      if (compare_versions(version, current_) <= 0) return inv.reply.ok_null();
      json platform = manifest.value("platforms", json::object()).value("linux-x86_64", json());
      if (!platform.is_object() || !platform.value("url", json()).is_string() ||
          !platform.value("signature", json()).is_string())
        return inv.reply.ok_null();  // nothing for this platform
      {
        // Both values are replaced under one lock, so a download on another thread never pairs the
        // URL of one release with the signature of another.
        std::lock_guard lock(mutex_);
        pending_url_ = platform["url"];
        pending_signature_ = platform["signature"];
      }
      return inv.reply.ok({{"rid", 1},
                           {"currentVersion", current_},
                           {"version", version},
                           {"date", manifest.value("pub_date", json())},
                           {"body", manifest.value("notes", json())},
                           {"rawJson", manifest}});
    }
    inv.reply.error_message(last_error);
  }

  void download(Invocation& inv, bool install) {
    std::string url, signature;
    {
      // Copied so that the lock is not held during the transfer; a check that finishes meanwhile
      // does not change this download.
      std::lock_guard lock(mutex_);
      url = pending_url_;
      signature = pending_signature_;
    }
    if (url.empty()) return inv.reply.error_message("No update was found to download");
    // Progress is optional: without a usable channel the messages are dropped and the download
    // goes on.
    std::optional<std::uint32_t> channel;
    if (const json* on_event = arg(inv, "onEvent")) channel = parse_channel_arg(*on_event);
    auto send = [&](json message) {
      if (channel && inv.channel) inv.channel(*channel, message);
    };
    // The length is null because http_get reports only the size of each chunk, not a total.
    send({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}});
    // 30 * 60 * 1000 ms allows half an hour for the transfer.
    auto bytes = http_get(url, 30 * 60 * 1000, [&](std::size_t n) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    });
    if (!bytes) return inv.reply.error_message(bytes.error());
    // The signature covers the complete file, so it can be checked only after the last chunk.
    // "Finished" is sent after it, so a file that fails the check ends in an error without that
    // event.
    auto verified = verify_minisign(settings_.pubkey, signature,
                                    {reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()});
    if (!verified) return inv.reply.error_message(verified.error());
    send({{"event", "Finished"}});
    // Reached only with a verified file; the answer is still an error, because the installation
    // itself is left to the package manager.
    if (install) return inv.reply.error_message(install_message());
    inv.reply.ok_null();
  }

  UpdaterSettings settings_;
  std::string current_;
  std::mutex mutex_;
  // Guarded by mutex_. An empty URL means that no check has found an update yet.
  std::string pending_url_, pending_signature_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings, std::string current_version) {
  return std::make_unique<UpdaterPlugin>(std::move(settings), std::move(current_version));
}

}  // namespace vyx::framework
