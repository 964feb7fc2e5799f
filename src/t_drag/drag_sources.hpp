// The drag sources: GTK's, which runs a system drag from the window on the main thread, and a
// fake that tests and the loopback test host finish by hand (drop or cancel).
#pragma once
#include <mutex>
#include <optional>

#include "t_drag/drag_out.hpp"

namespace vyx::drag {

struct GtkDragSourceOptions {
  // Hands GdkPixbufLoader bytes it refuses in place of the icon (the window checks prove that a
  // drag without its icon still carries the files).
  bool refuse_icon = false;
};

// A GTK 3 drag of "text/uri-list" (copy only) from the source window's toplevel, started from
// the window's last button press while the primary button is still down. GTK's drag does not
// block: the answer and the result come from "drag-end" ("Cancel" when "drag-failed" came
// first, else "Dropped"). A drag that cannot start answers "Cancel" at once.
std::shared_ptr<DragSource> make_gtk_drag_source(GtkDragSourceOptions options = {});

class FakeDragSource final : public DragSource {
 public:
  // What a started drag does: wait to be finished by `finish_pending`, or end at once.
  enum class Mode { wait, drop, cancel };

  void set_mode(Mode mode);
  void start(const framework::NativeWindow& window, DragRequest request, DragAnswer answer) override;
  // Ends the waiting drag with `result`; false when none waits.
  bool finish_pending(DragResult result);
  bool has_pending() const;
  // The accepted paths of every drag that reached the source, in order.
  std::vector<std::vector<std::string>> started() const;

 private:
  struct Pending {
    DragRequest request;
    DragAnswer answer;
  };
  mutable std::mutex mutex_;
  Mode mode_ = Mode::wait;
  std::optional<Pending> pending_;
  std::vector<std::vector<std::string>> started_;
};

}  // namespace vyx::drag
