#include "framework/web_host.hpp"

#include "core/json.hpp"

namespace vyx::framework {

void WebHost::emit_text(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  emit(event, vyx::json::parse_value(payload_json), std::move(target));
}

void WebHost::channel_send_text(std::string_view webview_label, std::uint32_t channel_id, std::string message_json) {
  channel_send(webview_label, channel_id, vyx::json::parse_value(message_json));
}

}  // namespace vyx::framework
