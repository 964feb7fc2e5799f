/*
 * Checks where the base folders lie, by changing the XDG variables for a scope and asking again:
 * an absolute value is used, an empty or relative one gives way to the default below the home
 * folder.
 */
#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "testkit.hpp"

namespace vyx::platform {
namespace {

using testkit::ScopedEnv;
using testkit::TempHome;

TEST(Folders, FollowXdgVariablesAndFallBackBelowHome) {
  TempHome home;
  EXPECT_EQ(data_home().value(), home.data_home());
  EXPECT_EQ(cache_home().value(), home.cache_home());
  EXPECT_EQ(app_data_dir().value(), home.data_home() / "com.vorenta.vyx");
  {
    // Unset and relative values are ignored, as the base-directory rules say.
    ScopedEnv unset_data("XDG_DATA_HOME", "");
    ScopedEnv relative_cache("XDG_CACHE_HOME", "relative/cache");
    ScopedEnv unset_config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(data_home().value(), home.path() / ".local/share");
    EXPECT_EQ(cache_home().value(), home.path() / ".cache");
    EXPECT_EQ(config_home().value(), home.path() / ".config");
  }
  // An absolute value is taken as it stands, and the app's own folder name is added below it.
  ScopedEnv custom("XDG_DATA_HOME", (home.path() / "elsewhere").string());
  EXPECT_EQ(app_data_dir().value(), home.path() / "elsewhere/com.vorenta.vyx");
}

}  // namespace
}  // namespace vyx::platform
