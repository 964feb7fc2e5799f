/*
 * Writes each line with its newline in one locked fwrite, then flushes so it appears at once.
 */
#include "core/diag.hpp"

#include <mutex>
#include <string>

namespace vyx::diag {

void write_line(std::FILE* stream, std::string_view line) {
  static std::mutex mutex;
  std::string whole(line);
  whole.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace vyx::diag
