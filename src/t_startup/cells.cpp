/*
 * Holds two process-wide values, each set at most once and readable from several threads. Each
 * cell is a function-local static, built on first use, so a getter called before the setter finds
 * an empty cell and returns none.
 */
#include "t_startup/cells.hpp"

#include <mutex>

namespace vyx::startup {

namespace {

template <class T>
class OnceCell {
 public:
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  // Returns a copy made under the lock, so the caller holds nothing that the mutex guards.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

OnceCell<std::filesystem::path>& side_programs() {
  static OnceCell<std::filesystem::path> cell;
  return cell;
}
OnceCell<std::string>& identifier() {
  static OnceCell<std::string> cell;
  return cell;
}

}  // namespace

bool set_side_program_folder(std::filesystem::path folder) { return side_programs().set(std::move(folder)); }
std::optional<std::filesystem::path> side_program_folder() { return side_programs().get(); }
bool set_app_identifier(std::string id) { return identifier().set(std::move(id)); }
std::optional<std::string> app_identifier_cell() { return identifier().get(); }

}  // namespace vyx::startup
