// Diagnostics: plain lines on stdout/stderr with the tag or operation first, e.g.
//   diag::out("[startup] {}: {} ms", stage, ms);   diag::err("Failed to initialize database: {}", e);
// Lines are written whole (one write per line) so that threads do not interleave them.
#pragma once
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace vyx::diag {

void write_line(std::FILE* stream, std::string_view line);

template <class... Args>
void out(fmt::format_string<Args...> text, Args&&... args) {
  write_line(stdout, fmt::format(text, std::forward<Args>(args)...));
}

template <class... Args>
void err(fmt::format_string<Args...> text, Args&&... args) {
  write_line(stderr, fmt::format(text, std::forward<Args>(args)...));
}

}  // namespace vyx::diag
