// Dragging files out of the window: the drag's checks and its run on the main thread are the
// drag module's; here the call's window, channel and events are handed to it.
#include "t_cmds/bodies.hpp"
#include "t_cmds/services.hpp"
#include "t_drag/drag_out.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(drag) {
  bodies.on("start_file_drag", [](Call& call, std::vector<std::string> paths, std::vector<std::uint8_t> preview,
                                  Channel on_event) -> Later {
    const Services services = services_of(call);
    drag::DragEnv env;
    env.host = call.host();
    env.drags = services.drags;
    env.source = services.drag_source;
    env.active = [sink = call.event_sink()](bool active) {
      sink(drag::kNativeDragActiveEvent, json::Value(active), std::nullopt);
    };
    env.spawn_blocking = [executor = &call.executor()](std::function<void()> work) {
      executor->spawn_blocking("start_file_drag", std::move(work));
    };
    auto responder = std::make_shared<Responder>(call.take_reply());
    drag::start_file_drag(
        std::move(env), call.webview(), std::move(paths), std::move(preview),
        [on_event](std::string_view message) { on_event.send(json::Value(std::string(message))); },
        [responder](Status outcome) { responder->answer(std::move(outcome)); });
    return Later{};
  });
  bodies.on("cancel_file_drag", [](Call& call, std::string request_id) {
    if (auto drags = services_of(call).drags) drag::cancel_file_drag(*drags, call.webview(), request_id);
  });
}

}  // namespace vyx::cmds
