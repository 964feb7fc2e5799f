/*
 * Stands in for a system drag by recording the paths of each request and ending it on demand. In
 * wait mode start parks the request, one at a time, until finish_pending ends it; in the other
 * modes it ends at once. A mutex guards the mode, the parked drag and the record.
 */
#include "t_drag/drag_sources.hpp"

namespace vyx::drag {

void FakeDragSource::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void FakeDragSource::start(const framework::NativeWindow&, DragRequest request, DragAnswer answer) {
  Mode mode;
  {
    std::lock_guard lock(mutex_);
    started_.push_back(request.paths);
    mode = mode_;
    if (mode == Mode::wait) {
      // A newer drag replaces a waiting one, which then ends as cancelled.
      if (pending_) {
        pending_->request.finish(DragResult::cancel);
        pending_->answer(ok());
      }
      pending_.emplace(Pending{std::move(request), std::move(answer)});
      return;
    }
  }
  request.finish(mode == Mode::drop ? DragResult::dropped : DragResult::cancel);
  answer(ok());
}

bool FakeDragSource::finish_pending(DragResult result) {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    // The drag is taken out under the lock but finished after it, so its callbacks may call this
    // object again.
    pending.swap(pending_);
  }
  if (!pending) return false;
  pending->request.finish(result);
  pending->answer(ok());
  return true;
}

bool FakeDragSource::has_pending() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

std::vector<std::vector<std::string>> FakeDragSource::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace vyx::drag
