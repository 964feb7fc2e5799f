// Errors of system calls. The message is the OS text with its number, "No such file or directory
// (os error 2)", so that callers can wrap it into their fixed texts; `code` keeps the errno for
// callers that branch on it (EEXIST: pick the next free name).
#pragma once
#include <cerrno>
#include <expected>
#include <string>

#include "core/error.hpp"

namespace vyx::platform {

struct SysError {
  int code = 0;
  std::string message;

  bool exists() const { return code == EEXIST; }
  bool not_found() const { return code == ENOENT; }
  // Lets a SysError flow into Result<T> / VYX_TRY as its message, with the errno's code.
  operator Error() const { return Error(error_code_of_errno(code), message); }
};

template <class T>
using SysResult = std::expected<T, SysError>;
using SysStatus = std::expected<void, SysError>;

// The error for errno `code`: "{strerror} (os error {code})".
SysError sys_error(int code);
// The error for the current errno.
inline SysError last_sys_error() { return sys_error(errno); }
inline std::unexpected<SysError> sys_fail(int code) { return std::unexpected(sys_error(code)); }

}  // namespace vyx::platform
