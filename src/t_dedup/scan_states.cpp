// The JSON codecs of the scan status records, compiled once here, and the scan thread.
#include "t_dedup/scan_states.hpp"

#include <system_error>

template struct vyx::json::Codec<vyx::dedup::DedupScanStatus>;
template struct vyx::json::Codec<vyx::dedup::SimilarScanStatus>;

namespace vyx::dedup {

Status ScanThread::start(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return ok();
}

void ScanThread::join() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vyx::dedup
