// Local time fixed for a test: sets TZ and makes the C library read it, and on the way out
// puts the old TZ back before reading it again.
#pragma once
#include <ctime>
#include <optional>
#include <string>

#include "testkit.hpp"

namespace vyx::utils {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) {
    env_.emplace("TZ", tz);
    ::tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<testkit::ScopedEnv> env_;
};

}  // namespace vyx::utils
