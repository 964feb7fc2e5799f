/*
 * Turns an internal failure into one report and then aborts. An explicit panic carries its
 * caller's source location; an uncaught exception or a bare terminate arrives through the
 * terminate handler, which has no location to give.
 */
#include "main/panic.hpp"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "core/diag.hpp"

namespace vyx::app {

std::string panic_description(std::string_view message, const std::source_location& where) {
  return fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), message);
}

namespace {
void report(std::string_view description) { diag::err("Unhandled panic: {}", description); }

[[noreturn]] void on_terminate() {
  std::string message = "explicit terminate";
  // The pointer is null when std::terminate was called with no exception in flight, and the
  // default message then stands.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  // An uncaught exception carries no source location of its own.
  report(fmt::format("panicked at <unknown>:0:0:\n{}", message));
  std::abort();
}
}  // namespace

void install_panic_hook() { std::set_terminate(on_terminate); }

void panic(std::string_view message, const std::source_location& where) {
  report(panic_description(message, where));
  std::abort();
}

}  // namespace vyx::app
