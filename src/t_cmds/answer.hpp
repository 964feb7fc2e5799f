// Turns what a command body gives back into the one answer of its call:
//   void, Status                   -> null, or the error message
//   Result<T>, T                   -> T written as JSON (records in their declared key order)
//   std::expected<T, E>            -> T, or E written as a JSON error value (an object such as
//                                     CacheChangeError); a string E is a message
//   json::Value, json::Ordered     -> as they are
//   Later                          -> nothing: the body took the reply and answers it later
// A value that cannot be written as JSON answers the writer's message as the error.
#pragma once
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json.hpp"
#include "framework/invoke.hpp"

namespace vyx::cmds {

// The answer of a body that threw: the same text a task that cannot be joined reports.
std::string describe_exception(std::exception_ptr e);

// Returned by a body that answers later, through a Responder it took (Call::take_reply or
// Call::blocking). If the Responder is dropped unanswered, the call answers an error itself.
struct Later {};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// JSON text of a value, or the writer's message.
template <class T>
std::expected<std::string, std::string> to_json_text(const T& value) {
  try {
    if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::Ordered>) {
      return json::dump_value(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return std::string("null");
    } else {
      return json::dump(value);
    }
  } catch (const std::exception& e) {
    return std::unexpected<std::string>(e.what());
  }
}

template <class T>
void answer_value(framework::Reply& reply, const T& value) {
  auto text = to_json_text(value);
  if (text) {
    reply.ok_text(std::move(*text));
  } else {
    reply.error_message(text.error());
  }
}

template <class E>
void answer_error(framework::Reply& reply, const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    reply.error_message(std::string(error));
  } else {
    auto text = to_json_text(error);
    if (!text) {
      reply.error_message(text.error());
      return;
    }
    reply.error(json::parse_value(*text));
  }
}

}  // namespace detail

// Answers `reply` with a body's outcome (see the table above).
template <class R>
void answer(framework::Reply& reply, R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Later>) {
    return;
  } else if constexpr (detail::is_expected<T>::value) {
    if (!outcome) {
      detail::answer_error(reply, outcome.error());
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      reply.ok_null();
    } else {
      detail::answer_value(reply, *outcome);
    }
  } else {
    detail::answer_value(reply, outcome);
  }
}

// Runs `f` and answers its outcome; an exception answers its text (the way a task that cannot be
// joined answers), so no call is left without an answer.
template <class F>
void answer_from(framework::Reply& reply, F&& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      reply.ok_null();
    } else {
      answer(reply, f());
    }
  } catch (...) {
    reply.error_message(describe_exception(std::current_exception()));
  }
}

}  // namespace vyx::cmds
