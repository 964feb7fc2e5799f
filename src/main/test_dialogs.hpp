// Dialog answers queued by an end-to-end test: the test host's file, folder and message dialogs
// take the next queued answer (an empty queue cancels, as a user would), and every dialog shown
// is logged. The test fills the queue and reads the log through the host's control route:
//   /__vyx/ctl/dialogs?answers=<JSON list>   appends answers, in order
//   /__vyx/ctl/dialog-log                    the dialogs shown: [{kind, title}]
#pragma once
#include <memory>

#include "framework/loopback/loopback_host.hpp"
#include "framework/plugins/plugins.hpp"

namespace vyx::app {

struct TestDialogs {
  std::shared_ptr<framework::DialogProvider> provider;
  framework::ControlHandler control;
};

TestDialogs make_test_dialogs();

}  // namespace vyx::app
