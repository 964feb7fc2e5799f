// The web host: windows by label, events to the interface, progress channels. Two hosts implement
// it: the WebKitGTK host of the program and the loopback host of the end-to-end tests. Command
// bodies reach the interface only through this interface.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyx::framework {

class WebHost {
 public:
  virtual ~WebHost() = default;

  // Sends an event to every window, or only to the window `target` names.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string> target = std::nullopt) = 0;

  // Sends one message on a progress channel of a webview.
  virtual void channel_send(std::string_view webview_label, std::uint32_t channel_id,
                            const nlohmann::json& message) = 0;
};

}  // namespace vyx::framework
