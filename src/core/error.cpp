/*
 * Maps system error numbers to the program's own codes, and those codes to fixed names for
 * diagnostics. Several errno values share one code, so the original number cannot be recovered
 * from it.
 */
#include "core/error.hpp"

#include <cerrno>
#include <ostream>

namespace vyx {

ErrorCode error_code_of_errno(int e) {
  switch (e) {
    case EEXIST: return ErrorCode::exists;
    // ENOTDIR means that a parent in the path is not a folder, so the target cannot exist either.
    case ENOENT: case ENOTDIR: return ErrorCode::not_found;
    case EXDEV: return ErrorCode::cross_device;
    case ENOSPC: case EDQUOT: return ErrorCode::no_space;
    case EACCES: case EPERM: case EROFS: return ErrorCode::permission;
    case ECANCELED: return ErrorCode::cancelled;
    case EBUSY: case ETXTBSY: case EAGAIN: return ErrorCode::busy;
    default: return ErrorCode::other;
  }
}

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::exists: return "exists";
    case ErrorCode::not_found: return "not_found";
    case ErrorCode::cross_device: return "cross_device";
    case ErrorCode::no_space: return "no_space";
    case ErrorCode::permission: return "permission";
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::library_changed: return "library_changed";
    case ErrorCode::busy: return "busy";
    case ErrorCode::corrupted: return "corrupted";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enum.
    case ErrorCode::other: break;
  }
  return "other";
}

void PrintTo(const Error& error, std::ostream* os) {
  *os << error_code_name(error.code) << ": \"" << error.text() << '"';
}

}  // namespace vyx
