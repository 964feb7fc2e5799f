/*
 * Checks that sleeping on the fake clock moves its wall and steady time together, and that an
 * error passes through VYX_TRY and wrap_error with its text intact.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/error.hpp"

namespace vyx {
namespace {

TEST(FakeClock, SleepAdvancesBothClocks) {
  FakeClock clock(UnixMillis{1000});
  auto s0 = clock.steady_now();
  clock.sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(clock.now_unix().count(), 1030);
  EXPECT_EQ(clock.steady_now() - s0, std::chrono::milliseconds(30));
  // 1030 ms is cut down to whole seconds, giving 1.
  EXPECT_EQ(clock.now_unix_seconds().count(), 1);
}

Result<int> parse_positive(int v) {
  if (v <= 0) return failf("not positive: {}", v);
  return v;
}

Result<int> doubled(int v) {
  // For -1 this returns the error from doubled, so the multiplication is never reached.
  VYX_TRY(int x, parse_positive(v));
  return x * 2;
}

TEST(ErrorModel, TryPropagatesAndWrapComposes) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = wrap_error(doubled(-1), "Error while getting query files: {}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Error while getting query files: not positive: -1");
}

}  // namespace
}  // namespace vyx
