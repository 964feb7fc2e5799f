// The process-wide handler for internal failures: "Unhandled panic: {}" on standard error with
// "panicked at {file}:{line}:{column}:" and the message on the next line, and nothing else.
#pragma once
#include <source_location>
#include <string>
#include <string_view>

namespace vyx::app {

void install_panic_hook();

// The report text of a failure (without the "Unhandled panic: " prefix).
std::string panic_description(std::string_view message, const std::source_location& where);

// Reports a broken invariant and ends the process.
[[noreturn]] void panic(std::string_view message,
                        const std::source_location& where = std::source_location::current());

}  // namespace vyx::app
