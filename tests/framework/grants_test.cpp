/*
 * Pins the built-in command grants and the decision made from them. Both tests read the same
 * default_grants() value: the first checks its lists, the second passes a command key, a window
 * label and the page's origin through check_plugin_access for combinations that must pass or be
 * refused.
 */
#include <gtest/gtest.h>

#include <set>

#include "framework/grants.hpp"

namespace vyx::framework {
namespace {

TEST(Grants, ResolvedCapabilityHas154CommandsIn165Entries) {
  const Grants& g = default_grants();
  EXPECT_EQ(g.commands.size(), 165u);
  // The list may name a command more than once: 165 entries collapse to 154 in a set, so 11 are
  // repeats.
  EXPECT_EQ(std::set<std::string>(g.commands.begin(), g.commands.end()).size(), 154u);
  EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "settings", "montage", "imageviewer", "imageeditor"}));
}

TEST(Grants, AccessCheck) {
  const Grants& g = default_grants();
  for (const char* label : {"main", "settings", "montage", "imageviewer", "imageeditor"}) {
    for (const char* key : {"plugin:window|create", "plugin:window|start_dragging", "plugin:event|emit",
                            "plugin:dialog|open", "plugin:dialog|message", "plugin:os|locale",
                            "plugin:shell|open", "plugin:process|restart", "plugin:updater|download_and_install",
                            "plugin:window|is_maximized", "plugin:window|internal_toggle_maximize",
                            "plugin:analytics|track_event", "plugin:webview|create_webview_window"})
      EXPECT_TRUE(check_plugin_access(g, key, label, true)) << key << " in " << label;
  }
  // The first four rows fail on the command alone, since their windows and origin are accepted
  // above.
  struct Refused {
    const char *key, *label;
    bool own_origin;
  } refused[] = {
      {"plugin:window|toggle_maximize", "main", true},
      {"plugin:window-state|save_window_state", "main", true},
      {"plugin:window-state|restore_state", "settings", true},
      {"plugin:fs|write_file", "main", true},
      {"plugin:window|show", "preview", true},   // a window outside the five
      {"plugin:window|show", "main", false},     // a remote page
      {"plugin:window", "main", true},           // not a command key
  };
  for (const auto& r : refused) {
    auto access = check_plugin_access(g, r.key, r.label, r.own_origin);
    ASSERT_FALSE(access) << r.key;
    // The text is the same whichever condition failed, so the caller learns only which command was
    // refused.
    EXPECT_EQ(access.error(), std::string("Command ") + r.key + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace vyx::framework
