/*
 * Keeps command bodies and ready answers by name, and collects registration problems as text
 * instead of stopping at the first. One mutex guards the tables and the problem list.
 */
#include "t_cmds/bodies.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/diag.hpp"

namespace vyx::cmds {

Bodies& Bodies::global() {
  static Bodies bodies;
  return bodies;
}

const BodyFn* Bodies::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = bodies_.find(name);
  // The pointer is used after the lock is released; the functions here only insert, never
  // replacing or erasing an entry.
  return it == bodies_.end() ? nullptr : &it->second;
}

const ReadyFn* Bodies::find_ready(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = ready_.find(name);
  return it == ready_.end() ? nullptr : &it->second;
}

std::vector<std::string> Bodies::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

std::size_t Bodies::size() const {
  std::lock_guard lock(mutex_);
  return bodies_.size();
}

std::optional<std::string> Bodies::signature_mismatch(const CommandSpec& spec,
                                                      const std::vector<std::string>& got) {
  std::vector<std::string> want;
  for (const ParamSpec& p : spec.params) want.emplace_back(p.type);
  // Types must agree in number, order and spelling: got (A) against a table of (A, B) is a
  // mismatch.
  if (want == got) return std::nullopt;
  return fmt::format("parameters ({}) do not match the table ({})", fmt::join(got, ", "),
                     fmt::join(want, ", "));
}

void Bodies::refuse(std::string_view name, const std::string& why) {
  std::string line = fmt::format("{}: {}", name, why);
  // Logged before the lock is taken, so other callers do not wait on the output.
  diag::err("Command body refused: {}", line);
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(line));
}

void Bodies::add(std::string_view name, BodyFn fn) {
  std::lock_guard lock(mutex_);
  // The first body registered stays in force; a second one is dropped and only noted as a problem.
  auto [it, inserted] = bodies_.try_emplace(std::string(name), std::move(fn));
  if (!inserted) problems_.push_back(fmt::format("{}: a second body", name));
}

void Bodies::add_ready(std::string_view name, ReadyFn fn) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = ready_.try_emplace(std::string(name), std::move(fn));
  if (!inserted) problems_.push_back(fmt::format("{}: a second ready answer", name));
}

}  // namespace vyx::cmds
