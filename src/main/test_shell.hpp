// The desktop as an end-to-end test sees it: folders shown, items revealed and links opened go
// to a recording shell instead of a desktop program, and the test reads what was asked through
// the host's control route:
//   /__vyx/ctl/shell-log   the requests: [{action, target}] ("show_folder", "show_item", "open_uri")
#pragma once
#include <memory>

#include "framework/loopback/loopback_host.hpp"
#include "platform/shell.hpp"

namespace vyx::app {

struct TestShell {
  std::shared_ptr<platform::FakeShell> shell;
  // Answers the shell-log route; anything else goes to `next`.
  framework::ControlHandler control;
};

TestShell make_test_shell(framework::ControlHandler next);

}  // namespace vyx::app
