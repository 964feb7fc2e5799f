// Time: distinct types for seconds and milliseconds, and an injectable clock so that code that
// asks "what time is it" (relative dates, idle timeouts, lock waits) can be tested.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace vyx {

using UnixSeconds = std::chrono::duration<std::int64_t>;                 // stored times
using UnixMillis = std::chrono::duration<std::int64_t, std::milli>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time since 1970-01-01 UTC.
  virtual UnixMillis now_unix() const = 0;
  // Monotonic time for timeouts and waits.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Waits; a fake clock advances instead of sleeping.
  virtual void sleep_for(std::chrono::milliseconds d) const = 0;

  UnixSeconds now_unix_seconds() const {
    return std::chrono::duration_cast<UnixSeconds>(now_unix());
  }
};

class SystemClock final : public Clock {
 public:
  UnixMillis now_unix() const override {
    return std::chrono::duration_cast<UnixMillis>(std::chrono::system_clock::now().time_since_epoch());
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

// Test clock: time moves only when told to, or when someone sleeps on it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(UnixMillis start = UnixMillis{1'700'000'000'000}) : unix_ms_(start.count()) {}
  UnixMillis now_unix() const override { return UnixMillis{unix_ms_.load()}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point{std::chrono::milliseconds{steady_ms_.load()}};
  }
  void sleep_for(std::chrono::milliseconds d) const override { advance(d); }
  void advance(std::chrono::milliseconds d) const {
    unix_ms_ += d.count();
    steady_ms_ += d.count();
  }
  void set_unix(UnixMillis t) { unix_ms_ = t.count(); }

 private:
  mutable std::atomic<std::int64_t> unix_ms_;
  mutable std::atomic<std::int64_t> steady_ms_{0};
};

// The process clock; tests may install their own.
const Clock& system_clock();

}  // namespace vyx
