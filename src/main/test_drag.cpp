/*
 * Lets a test end drags that wait in a fake source. The control handler is a link in a chain: it
 * answers its own path and passes other requests on to the next handler.
 */
#include "main/test_drag.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "framework/loopback/http.hpp"

namespace vyx::app {

TestDrag make_test_drag(framework::ControlHandler next) {
  auto source = std::make_shared<drag::FakeDragSource>();
  framework::ControlHandler control = [source, next = std::move(next)](const framework::loopback::HttpRequest& req) {
    if (req.path != "/__vyx/ctl/drag") return next(req);
    const std::string action = req.query_param("action");
    bool finished = false;
    if (action == "drop") finished = source->finish_pending(drag::DragResult::dropped);
    if (action == "cancel") finished = source->finish_pending(drag::DragResult::cancel);
    // Read after the action, so the answer shows the state it left. Without a known action no drag
    // is ended and `finished` stays false.
    nlohmann::json answer = {{"finished", finished}, {"waiting", source->has_pending()}, {"dragged", source->started()}};
    auto text = vyx::json::dump_value(answer);
    return framework::SchemeResponse::bytes("application/json", std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  return {source, std::move(control)};
}

}  // namespace vyx::app
