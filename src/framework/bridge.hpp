// The script both hosts inject before any page script: it defines `window.__VYX_IPC__`
// (invoke, channel, listen, emit, label, urls) over the host's transport, and the two entry
// points through which the host delivers events and channel messages.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace vyx::framework {

struct BridgeConfig {
  enum class Transport { WebKit, WebSocket } transport = Transport::WebKit;
  std::string label;        // empty: read from the page URL ("vyx_label"), then "main"
  std::string secret;       // WebKit: proves that a message comes from the page we injected
  std::string socket_url;   // WebSocket: where the loopback host listens
  nlohmann::json urls = nlohmann::json::object();  // thumb, preview, asset, app prefixes
};

std::string bridge_script(const BridgeConfig& config);

// JavaScript that hands an event or a channel message to the page's bridge.
std::string event_delivery_script(std::string_view event, const nlohmann::json& payload);
std::string channel_delivery_script(std::uint32_t id, const nlohmann::json& message);
// The same with the payload already JSON text, put into the script as it is (JSON text is a
// JavaScript expression), so that a record arrives in its own key order.
std::string event_delivery_script_from_text(std::string_view event, std::string_view payload_json);
std::string channel_delivery_script_from_text(std::uint32_t id, std::string_view message_json);

// The text that carries a command's answer to the page: `head` (the host's own first members:
// "{", or "{\"kind\":\"reply\",\"id\":7,"), then "\"ok\":true,\"value\":" (false for an error)
// and the answer's JSON text, "null" for an empty one (it would not parse on the page), and "}".
// Written around the answer in the answer's own buffer: a page of files is some 300 KB.
std::string reply_text(std::string_view head, bool ok, std::string value);

}  // namespace vyx::framework
