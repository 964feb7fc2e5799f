// A command reaches the process-wide state through its call: the application's own Services
// when it registered one (tests hand in theirs), else the process-wide objects.
#include <gtest/gtest.h>

#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_cmds/test_transport.hpp"
#include "t_config/config_store.hpp"
#include "t_utils/accessibility_cache.hpp"

namespace vyx::cmds {
namespace {

const Bodies& services_bodies() {
  static Bodies b;
  static bool registered = [] {
    b.on("get_app_config", [](Call& call) {
      const Services s = services_of(call);
      return s.album_access == &utils::album_access_cache() ? std::string("process") : std::string("own");
    });
    return true;
  }();
  (void)registered;
  return b;
}

TEST(Services, CallsSeeTheApplicationsOwnOrTheProcessWideOnes) {
  TestTransport t(services_bodies());
  EXPECT_EQ(t.call("get_app_config").json, "\"process\"");
  EXPECT_EQ(Services::process().config, &config::config_store());

  utils::AlbumAccessCache own_cache;
  Services own = Services::process();
  own.album_access = &own_cache;
  t.states().manage(std::make_shared<Services>(own));
  EXPECT_EQ(t.call("get_app_config").json, "\"own\"");
}

}  // namespace
}  // namespace vyx::cmds
