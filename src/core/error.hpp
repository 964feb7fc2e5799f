// Error model: fallible functions return Result<T> (std::expected) whose error is an `Error`: a
// code that code branches on, and the final, user-facing text that goes on the wire. Wrappers
// compose the fixed texts ("Error while getting query files: {}") and keep the code.
//
// An Error *is* its text (it derives from std::string), so that it reads, formats, compares and
// converts as the bare message did: `fail("...")`, `std::unexpected(std::string(...))` and a
// function that hands `r.error()` to a string parameter all keep working, with the code `other`.
// Deciding what to do from an error reads `code`, never the text.
#pragma once
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace vyx {

enum class ErrorCode : std::uint8_t {
  other,
  exists,           // the target name is taken
  not_found,        // the file, folder or row is not there
  cross_device,     // a rename between two file systems
  no_space,         // the disk or the quota is full
  permission,       // refused by the system (also a read-only file system)
  cancelled,        // the user or a newer request stopped the work
  library_changed,  // another library became current while the work ran
  busy,             // the resource is held by someone else; trying later may work
  corrupted,        // a stored file (the database) is damaged
};

// The code of a system errno (EEXIST: exists, ENOENT: not found, ...; other for the rest).
ErrorCode error_code_of_errno(int error_number);
// "exists", "not_found", ... for diagnostics and tests.
std::string_view error_code_name(ErrorCode code);

struct Error : std::string {
  ErrorCode code = ErrorCode::other;

  Error() = default;
  Error(std::string text) : std::string(std::move(text)) {}
  Error(const char* text) : std::string(text) {}
  Error(ErrorCode c, std::string text) : std::string(std::move(text)), code(c) {}

  const std::string& text() const& { return *this; }
  bool is(ErrorCode c) const { return code == c; }
};

// Test output prints the code and the text, not the characters one by one.
void PrintTo(const Error& error, std::ostream* os);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected<Error>(Error(code, std::move(text)));
}

namespace detail {
template <class A>
ErrorCode code_of(const A& a) {
  if constexpr (std::is_same_v<A, Error>) return a.code;
  else return ErrorCode::other;
}
// The code of the first Error among a text's arguments: a text composed around a cause keeps it.
template <class... Args>
ErrorCode cause_code(const Args&... args) {
  ErrorCode c = ErrorCode::other;
  (void)(((c = code_of(args)) != ErrorCode::other) || ...);
  return c;
}
}  // namespace detail

// A formatted text; it carries the code of the first Error it is composed around, if any.
template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> text, Args&&... args) {
  const ErrorCode code = detail::cause_code(args...);
  return std::unexpected<Error>(Error(code, fmt::format(text, std::forward<Args>(args)...)));
}
template <class... Args>
std::unexpected<Error> failf(ErrorCode code, fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected<Error>(Error(code, fmt::format(text, std::forward<Args>(args)...)));
}

inline Status ok() { return {}; }

// Any error a fallible call gives (an Error, a string, or a record that converts to one of
// them, such as platform::FsError) as an Error, keeping its code where it has one.
template <class E>
Error as_error(E&& e) {
  if constexpr (std::is_constructible_v<Error, E&&>) {
    return Error(std::forward<E>(e));
  } else {
    return Error(std::string(std::forward<E>(e)));
  }
}

// Wraps an error message into a fixed text with one "{}" place, keeping its code, e.g.
//   return wrap_error(load(), "Error while getting query files: {}");
//   if (!opened) return fail_wrapped("Failed to open database: {}", opened.error());
inline std::unexpected<Error> fail_wrapped(fmt::format_string<std::string&> text, Error cause) {
  return std::unexpected<Error>(Error(cause.code, fmt::format(text, static_cast<std::string&>(cause))));
}
template <class T>
Result<T> wrap_error(Result<T> r, fmt::format_string<std::string&> text) {
  if (!r) return fail_wrapped(text, std::move(r).error());
  return r;
}

// Formats a one-place text around a message.
inline std::string compose(fmt::format_string<const std::string&> text, const std::string& cause) {
  return fmt::format(text, cause);
}

}  // namespace vyx

// Early return on failure: VYX_TRY(auto x, expr); or VYX_TRY_STATUS(expr); the error keeps its code.
#define VYX_CONCAT_INNER(a, b) a##b
#define VYX_CONCAT(a, b) VYX_CONCAT_INNER(a, b)
#define VYX_TRY_IMPL(tmp, decl, expr)                                                  \
  auto tmp = (expr);                                                                   \
  if (!tmp) return std::unexpected<::vyx::Error>(::vyx::as_error(std::move(tmp).error())); \
  decl = std::move(*tmp)
#define VYX_TRY(decl, expr) VYX_TRY_IMPL(VYX_CONCAT(vyx_try_, __LINE__), decl, expr)
#define VYX_TRY_STATUS(expr)                                                                         \
  do {                                                                                               \
    auto vyx_status_ = (expr);                                                                       \
    if (!vyx_status_) return std::unexpected<::vyx::Error>(::vyx::as_error(std::move(vyx_status_).error())); \
  } while (0)
