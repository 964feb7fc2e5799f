// A gate before an invoke handler or scheme handlers: while it is closed their calls wait, and
// opening it runs them in the order they came. The program closes it while start-up work that
// they depend on (the library's database) runs away from the main thread; whatever is not
// passed through it (plug-in commands, the page's own files) is served meanwhile.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/application.hpp"
#include "framework/scheme.hpp"

namespace vyx::framework {

class CallGate : public std::enable_shared_from_this<CallGate> {
 public:
  // From now on, calls through the handlers below wait.
  void close();
  // Runs what waited, in arrival order, on the calling thread (the main thread); later calls go
  // straight through.
  void open();

  // Made through std::make_shared: the handlers keep the gate.
  InvokeHandler hold(InvokeHandler inner);
  SchemeHandler hold(SchemeHandler inner);

 private:
  bool closed();
  // False when the gate is open: the caller runs `job` itself.
  bool defer(std::function<void()>& job);

  std::mutex mu_;
  bool closed_ = false;
  std::deque<std::function<void()>> held_;
};

}  // namespace vyx::framework
