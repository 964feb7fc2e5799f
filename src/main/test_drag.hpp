// Drags out of a window as an end-to-end test sees them: the loopback host has no system drag,
// so a started drag waits in a fake drag source until the test finishes it through the host's
// control route:
//   /__vyx/ctl/drag?action=drop     ends the waiting drag as dropped ("Dropped")
//   /__vyx/ctl/drag?action=cancel   ends it as cancelled ("Cancel")
//   /__vyx/ctl/drag                 only reads
// Each answers {"finished": whether a drag was waiting, "waiting": whether one waits now,
// "dragged": the path lists of every drag that reached the source}.
#pragma once
#include <memory>

#include "framework/loopback/loopback_host.hpp"
#include "t_drag/drag_sources.hpp"

namespace vyx::app {

struct TestDrag {
  std::shared_ptr<drag::FakeDragSource> source;
  // Answers the drag route; anything else goes to `next`.
  framework::ControlHandler control;
};

TestDrag make_test_drag(framework::ControlHandler next);

}  // namespace vyx::app
