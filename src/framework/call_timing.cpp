#include "framework/call_timing.hpp"

#include <cstdlib>
#include <cstring>

#include "core/diag.hpp"

namespace vyx::framework {

namespace {

using Clock = std::chrono::steady_clock;

// Read at every call (a look-up in a short list), so that a test can switch it.
bool call_timing_enabled() {
  const char* v = std::getenv("VYX_CALL_TIMES");
  return v && *v && std::strcmp(v, "0") != 0;
}

Clock::time_point first_call_instant() {
  static const Clock::time_point first = Clock::now();
  return first;
}

long long ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

std::shared_ptr<CallTiming> CallTiming::start(std::string_view command) {
  if (!call_timing_enabled()) return nullptr;
  first_call_instant();
  return std::make_shared<CallTiming>(command);
}

CallTiming::CallTiming(std::string_view command)
    : command_(command), arrived_(Clock::now()), answered_(arrived_) {}

// The answer is given once, before it is posted to the main thread that delivers it, so the
// two calls never overlap.
void CallTiming::answered(bool ok) {
  answered_ = Clock::now();
  ok_ = ok;
}

void CallTiming::delivered() const {
  diag::err("[call] {} +{} ms ran {} ms then {} ms to the page {}", command_, ms_between(first_call_instant(), arrived_),
            ms_between(arrived_, answered_), ms_between(answered_, Clock::now()), ok_ ? "ok" : "error");
}

}  // namespace vyx::framework
