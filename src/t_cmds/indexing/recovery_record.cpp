/*
 * Builds the recovery record for the file about to be indexed, with the local time, and replaces
 * the previous record with it.
 */
#include "t_cmds/indexing/recovery_record.hpp"

#include <chrono>
#include <ctime>

#include "platform/atomic_write.hpp"
#include "t_cmds/albums/index_recovery.hpp"
#include "t_utils/paths.hpp"

namespace vyx::indexing {

std::string recovery_time_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Taken from the same instant as the seconds, so the two parts cannot disagree; the format pads
  // 5 ms to ".005".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // localtime_r fills this local value, where localtime would share one buffer between threads.
  std::tm local{};
  ::localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", buf, ms);
}

void write_index_recovery_record(const std::filesystem::path& record, std::int64_t album_id,
                                 const std::string& file_path) {
  const albums::IndexRecoveryInfo info{album_id, utils::file_name_string(file_path), file_path, recovery_time_text()};
  std::string text;
  try {
    text = json::dump_value(json::write(info));
  } catch (...) {
    return;  // a name that is not text cannot be recorded
  }
  platform::AtomicWriteOptions options;
  options.durable = false;
  (void)platform::atomic_write(record, text, options);
}

}  // namespace vyx::indexing
