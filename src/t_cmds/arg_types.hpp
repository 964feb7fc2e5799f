// The C++ types a command body takes as parameters, and the names by which the command table
// writes them (see command_table.hpp). A body's parameter list is checked against its table
// entry when it is registered, so a body can never read a key with the wrong type.
//
//   std::string bool int32_t int64_t uint8_t uint32_t uint64_t float double json::Value
//   std::vector<T>  std::optional<T>  StringMap  records with a json::Record<> table
//   Channel                      a progress channel of the calling webview
//   State<T>                     a managed state (T has `static constexpr type_name`)
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.hpp"
#include "framework/invoke.hpp"

namespace vyx::cmds {

// A managed state handed to a command by its type. Shared: tasks and jobs keep it alive.
template <class T>
class State {
 public:
  State() = default;
  explicit State(std::shared_ptr<T> p) : ptr_(std::move(p)) {}
  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  const std::shared_ptr<T>& shared() const { return ptr_; }

 private:
  std::shared_ptr<T> ptr_;
};

// A progress channel: messages sent on it reach the callback the interface registered for this
// call, in the order sent. Copyable, so a job can keep it.
class Channel {
 public:
  Channel() = default;
  Channel(std::uint32_t id, framework::ChannelSender sender, framework::ChannelTextSender text_sender = {})
      : id_(id), sender_(std::move(sender)), text_sender_(std::move(text_sender)) {}

  std::uint32_t id() const { return id_; }

  void send(const json::Value& message) const {
    if (sender_) sender_(id_, message);
  }
  // Sends a record or any other JSON-writable value as its own JSON text: a record's keys
  // arrive in their declared order.
  template <class T>
  void send_record(const T& message) const {
    send_text(json::dump(message));
  }
  void send_text(std::string message_json) const {
    if (text_sender_) {
      text_sender_(id_, std::move(message_json));
    } else if (sender_) {
      sender_(id_, json::parse_value(message_json));
    }
  }

 private:
  std::uint32_t id_ = 0;
  framework::ChannelSender sender_;
  framework::ChannelTextSender text_sender_;
};

// An object whose every member is a string.
using StringMap = std::map<std::string, std::string>;

// Specialise to give a parameter type without a json::Record<> table (one with a hand-written
// json::Convert<>) its table name: `static constexpr std::string_view value = "LibraryState";`.
template <class T>
struct ArgName;

namespace detail {

template <class T>
struct is_state : std::false_type {};
template <class T>
struct is_state<State<T>> : std::true_type {
  using type = T;
};

template <class T, class = void>
struct has_arg_name : std::false_type {};
template <class T>
struct has_arg_name<T, std::void_t<decltype(ArgName<T>::value)>> : std::true_type {};

}  // namespace detail

// The table name of a parameter type, e.g. "[i64]?" for std::optional<std::vector<int64_t>>.
template <class T>
std::string arg_type_name() {
  if constexpr (detail::is_state<T>::value) {
    return "@" + std::string(detail::is_state<T>::type::type_name);
  } else if constexpr (std::is_same_v<T, Channel>) {
    return "channel";
  } else if constexpr (json::detail::is_optional<T>::value) {
    return arg_type_name<typename T::value_type>() + "?";
  } else if constexpr (std::is_same_v<T, StringMap>) {
    return "{string}";
  } else if constexpr (json::detail::is_vector<T>::value) {
    return "[" + arg_type_name<typename T::value_type>() + "]";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(json::detail::int_name<T>());
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "json";
  } else if constexpr (detail::has_arg_name<T>::value) {
    return std::string(ArgName<T>::value);
  } else {
    static_assert(json::detail::is_record<T>::value, "not a command parameter type");
    return std::string(json::Record<T>::name);
  }
}

}  // namespace vyx::cmds

// An object of strings: "invalid type: sequence, expected a map" for anything else.
template <>
struct vyx::json::Convert<vyx::cmds::StringMap> {
  static Status read(const Node& n, vyx::cmds::StringMap& out);
  static Ordered write(const vyx::cmds::StringMap& v);
};
