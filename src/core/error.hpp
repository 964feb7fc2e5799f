// Error model: fallible functions return Result<T> (std::expected) whose error is the final,
// user-facing message. Wrappers compose the fixed texts ("Error while getting query files: {}").
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vyx {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

template <class... Args>
std::unexpected<std::string> failf(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(text, std::forward<Args>(args)...));
}

inline Status ok() { return {}; }

// Wraps an error message into a fixed text with one "{}" place, e.g.
//   return wrap_error(load(), "Error while getting query files: {}");
template <class T>
Result<T> wrap_error(Result<T> r, fmt::format_string<std::string&> text) {
  if (!r) return std::unexpected<std::string>(fmt::format(text, r.error()));
  return r;
}

// Formats a one-place text around a message.
inline std::string compose(fmt::format_string<const std::string&> text, const std::string& cause) {
  return fmt::format(text, cause);
}

}  // namespace vyx

// Early return on failure: VYX_TRY(auto x, expr); or VYX_TRY_STATUS(expr);
#define VYX_CONCAT_INNER(a, b) a##b
#define VYX_CONCAT(a, b) VYX_CONCAT_INNER(a, b)
#define VYX_TRY_IMPL(tmp, decl, expr)                                      \
  auto tmp = (expr);                                                       \
  if (!tmp) return std::unexpected<std::string>(std::move(tmp).error());   \
  decl = std::move(*tmp)
#define VYX_TRY(decl, expr) VYX_TRY_IMPL(VYX_CONCAT(vyx_try_, __LINE__), decl, expr)
#define VYX_TRY_STATUS(expr)                                                              \
  do {                                                                                    \
    auto vyx_status_ = (expr);                                                            \
    if (!vyx_status_) return std::unexpected<std::string>(std::move(vyx_status_).error()); \
  } while (0)
