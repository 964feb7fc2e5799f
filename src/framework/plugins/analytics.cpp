/*
 * Queues usage events as ready-made JSON bodies and posts them one at a time from a worker thread.
 * A page's command reaches track, which appends to the queue and wakes run; run sends the front
 * body with the lock released, then removes it. The queue and the two flags are shared under one
 * mutex, and a single condition variable serves both the worker and a waiting flush.
 */
#include "framework/plugins/plugins.hpp"

#include <curl/curl.h>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "framework/plugins/core_modules.hpp"
#include "framework/random_text.hpp"

namespace vyx::framework {

namespace {
std::string random_session() { return random_hex(32); }
}  // namespace

AnalyticsPlugin::AnalyticsPlugin(AnalyticsSettings settings, Sender sender)
    : settings_(std::move(settings)), sender_(sender ? std::move(sender) : curl_sender()),
      session_(random_session()) {
  // Started in the constructor body, once the members that run uses exist. When disabled there is
  // no thread, which is why the destructor tests joinable.
  if (enabled()) thread_ = std::thread([this] { run(); });
}

AnalyticsPlugin::~AnalyticsPlugin() {
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between its test
    // and its sleep. Events still queued are not sent, but a send in progress is waited for.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t AnalyticsPlugin::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void AnalyticsPlugin::track(std::string event, nlohmann::json props) {
  nlohmann::json body = {
      {"appKey", settings_.app_key},
      {"events", nlohmann::json::array({{{"eventName", std::move(event)},
                                         {"sessionId", session_},
                                         {"timestamp", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::system_clock::now().time_since_epoch())
                                                           .count()},
                                         {"props", std::move(props)}}})}};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(vyx::json::dump_value(body));
  }
  cv_.notify_all();
}

void AnalyticsPlugin::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    // A copy, since flush may clear the queue while the lock is released.
    std::string body = queue_.front();
    sending_ = true;
    lock.unlock();
    bool sent = sender_(settings_.endpoint, body, std::chrono::seconds(2));
    lock.lock();
    sending_ = false;
    // flush may have emptied the queue during the send, and pop_front on an empty deque is
    // undefined.
    if (!queue_.empty()) queue_.pop_front();  // a failed event is not retried
    if (!sent) diag::err("Analytics event could not be sent");
    cv_.notify_all();
  }
}

void AnalyticsPlugin::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Without a worker nobody would drain the queue, so waiting would only use up the timeout.
  if (enabled())
    cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !sending_; });
  queue_.clear();  // whatever is left (or everything, when nothing may be sent) is dropped
}

bool AnalyticsPlugin::invoke(Application&, std::string_view command, Invocation& inv) {
  if (command != "track_event") return false;
  auto event = string_arg(inv, "event");
  // True although nothing was tracked: string_arg has already answered with the error, and false
  // would mean the command is unknown.
  if (!event) return true;
  const nlohmann::json* props = arg(inv, "props");
  track(*event, props && props->is_object() ? *props : nlohmann::json::object());
  inv.reply.ok_null();
  return true;
}

AnalyticsPlugin::Sender AnalyticsPlugin::curl_sender() {
  return [](const std::string& endpoint, const std::string& body, std::chrono::milliseconds timeout) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for timeouts, which is needed as this runs on a worker
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Reports the whole response as consumed and discards it; a smaller count would make libcurl
    // abort the transfer. The plus sign turns the lambda into the plain function pointer that a
    // variadic call needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK && status >= 200 && status < 300;
  };
}

std::unique_ptr<Plugin> make_analytics_plugin(const AnalyticsSettings& settings) {
  return std::make_unique<AnalyticsPlugin>(settings);
}

}  // namespace vyx::framework
