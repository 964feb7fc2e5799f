/*
 * Produces the text a host hands to its page. bridge_script writes the configuration into a fixed
 * piece of JavaScript, whose invoke turns a call into a JSON message and a promise; reply_text
 * builds the answer that settles that promise. Events and channel messages need no call: the
 * delivery functions print a one-line script that ends in the page's listeners or channels map,
 * the same two maps the socket transport feeds from its onmessage. The variants that take a JSON
 * value serialise it and pass it to the _from_text ones, so the script's form is written once.
 */
#include "framework/bridge.hpp"

#include <fmt/format.h>

#include "core/json.hpp"

namespace vyx::framework {

namespace {

// Kept as one piece of plain JavaScript (no build step) so that both hosts inject the same code.
// Replies: WebKit answers the posted message with the JSON text {"ok":bool,"value":...}; the
// loopback host sends {"kind":"reply","id":n,"ok":bool,"value":...} on the socket.
constexpr const char* kBridge = R"JS(
(function () {
  'use strict';
  if (window.__VYX_IPC__) return;
  const cfg = __VYX_CONFIG__;
  const params = new URLSearchParams(window.location.search);
  let label = cfg.label || params.get('vyx_label') || '';
  try {
    if (label) window.sessionStorage.setItem('vyx_label', label);
    else label = window.sessionStorage.getItem('vyx_label') || 'main';
  } catch (e) { if (!label) label = 'main'; }

  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;

  function deliverEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    }
  }
  function deliverChannel(id, message) {
    const cb = channels.get(id);
    if (cb) { try { cb(message); } catch (e) { console.error(e); } }
  }
  function unpack(r) {
    if (r.ok) return r.value;
    throw r.value;
  }

  let send;
  if (cfg.transport === 'webkit') {
    send = function (cmd, args) {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyx;
      if (!handler) return Promise.reject('IPC is not available');
      return handler.postMessage(JSON.stringify({ secret: cfg.secret, cmd: cmd, args: args }))
        .then(function (text) { return unpack(JSON.parse(text)); });
    };
  } else {
    let socket = null;
    let open = false;
    const queue = [];
    const pending = new Map();
    let nextCall = 1;
    const connect = function () {
      socket = new WebSocket(cfg.socketUrl + '?label=' + encodeURIComponent(label));
      socket.onopen = function () { open = true; while (queue.length) socket.send(queue.shift()); };
      socket.onmessage = function (m) {
        const msg = JSON.parse(m.data);
        if (msg.kind === 'reply') {
          const p = pending.get(msg.id);
          if (!p) return;
          pending.delete(msg.id);
          if (msg.ok) p.resolve(msg.value); else p.reject(msg.value);
        } else if (msg.kind === 'event') {
          deliverEvent(msg.event, msg.payload);
        } else if (msg.kind === 'channel') {
          deliverChannel(msg.id, msg.message);
        } else if (msg.kind === 'open-window') {
          window.open(msg.url, msg.label);
        } else if (msg.kind === 'close-window') {
          window.close();
        }
      };
      socket.onclose = function () {
        open = false;
        for (const p of pending.values()) p.reject('IPC connection closed');
        pending.clear();
      };
    };
    connect();
    send = function (cmd, args) {
      return new Promise(function (resolve, reject) {
        const id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        const text = JSON.stringify({ id: id, cmd: cmd, args: args });
        if (open) socket.send(text); else queue.push(text);
      });
    };
  }

  const ipc = {
    invoke: function (cmd, args) {
      return send(String(cmd), args === undefined ? {} : args);
    },
    channel: function (onmessage) {
      const id = nextChannel++;
      channels.set(id, onmessage);
      return '__CHANNEL__:' + id;
    },
    listen: function (event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = nextListener++;
      listeners.get(event).set(id, handler);
      return function () {
        const set = listeners.get(event);
        if (set) set.delete(id);
      };
    },
    emit: function (event, payload, target) {
      if (target === undefined || target === null)
        return send('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload }).then(function () {});
      return send('plugin:event|emit_to', { target: target, event: event, payload: payload === undefined ? null : payload }).then(function () {});
    },
    label: label,
    urls: Object.freeze(Object.assign({}, cfg.urls)),
    __deliverEvent: deliverEvent,
    __deliverChannel: deliverChannel,
  };
  Object.defineProperty(window, '__VYX_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();
)JS";

// Text that is not valid UTF-8 is replaced rather than thrown on: a file name can carry anything.
std::string safe_dump(const nlohmann::json& value) {
  // Event payloads and channel messages come through here; the configuration and the event names
  // use dump_value instead.
  return vyx::json::dump_value_replacing(value);
}

}  // namespace

// The result is a complete script that returns early when `window.__VYX_IPC__` is already defined,
// so injecting it twice into one page keeps the first bridge with its listeners and channels.
std::string bridge_script(const BridgeConfig& config) {
  // The keys must match the cfg.* names read in the script. It compares the transport with
  // 'webkit' alone, so every other value selects the socket branch.
  nlohmann::json cfg = {
      {"transport", config.transport == BridgeConfig::Transport::WebKit ? "webkit" : "websocket"},
      {"label", config.label},
      {"secret", config.secret},
      {"socketUrl", config.socket_url},
      {"urls", config.urls},
  };
  // A fresh copy of the constant, so that each call starts with the marker still in place.
  std::string script = kBridge;
  const std::string marker = "__VYX_CONFIG__";
  // The marker occurs once in the script, and JSON text is a JavaScript expression, so the line
  // becomes for instance `const cfg = {"label":"main",...};`. If the marker were renamed on one
  // side only, find would give npos and replace would throw std::out_of_range.
  script.replace(script.find(marker), marker.size(), vyx::json::dump_value(cfg));
  return script;
}

std::string event_delivery_script(std::string_view event, const nlohmann::json& payload) {
  return event_delivery_script_from_text(event, safe_dump(payload));
}

std::string channel_delivery_script(std::uint32_t id, const nlohmann::json& message) {
  return channel_delivery_script_from_text(id, safe_dump(message));
}

std::string event_delivery_script_from_text(std::string_view event, std::string_view payload_json) {
  // The name is dumped as a JSON string, so quotes or backslashes in it stay inside one argument,
  // while the payload goes in unchanged. Event "scan" with {"n":3} gives a call of
  // __deliverEvent("scan",{"n":3}). The && makes the script do nothing on a page that has no
  // bridge. fmt interprets braces in the format string only, so those of the payload come through
  // as they are.
  return fmt::format("window.__VYX_IPC__&&window.__VYX_IPC__.__deliverEvent({},{});",
                     vyx::json::dump_value(nlohmann::json(std::string(event))), payload_json);
}

// The id is printed as a bare number because the page keys its channels map by number; a quoted
// "3" would not find channel 3. An id with no callback is ignored by deliverChannel.
std::string channel_delivery_script_from_text(std::uint32_t id, std::string_view message_json) {
  return fmt::format("window.__VYX_IPC__&&window.__VYX_IPC__.__deliverChannel({},{});", id, message_json);
}

// With head "{", ok true and value "[1,2]" the result is {"ok":true,"value":[1,2]}. For ok false
// the page rejects the call's promise with the value. Callers should move the answer in: `value`
// is taken by value, and passing an lvalue copies the whole text before any of it is reused.
std::string reply_text(std::string_view head, bool ok, std::string value) {
  if (value.empty()) value = "null";
  std::string front(head);
  front += ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"value\":";
  // One move of the answer within its buffer when it has the room, as answers written from a
  // record usually have; one copy into a larger one otherwise.
  value.reserve(front.size() + value.size() + 1);
  // Shifts the answer right by the length of the front. The reserve above counted the closing
  // brace too (19 + 5 + 1 = 25 in the example), so neither this insert nor the append below
  // reallocates.
  value.insert(0, front);
  value += '}';
  return value;
}

}  // namespace vyx::framework
