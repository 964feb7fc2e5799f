// The bodies of the commands, registered by name from the files of their areas. A command of the
// table without a body reads its arguments and answers "Command {} is not implemented yet".
//
// In a body file (src/t_cmds/bodies/<group>.cpp):
//
//   VYX_COMMAND_BODIES(libraries) {
//     bodies.on("get_library_state", [](Call& call, std::string id) -> Result<LibraryState> {
//       ...
//     });
//   }
//
// A body's parameters after `Call&` are the command's table parameters, in table order, in the
// C++ types of arg_types.hpp. A body whose list does not match its table entry is refused when
// it is registered (and listed by `problems()`, which a test checks).
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "t_cmds/answer.hpp"
#include "t_cmds/arg_reader.hpp"
#include "t_cmds/call.hpp"
#include "t_cmds/command_table.hpp"

namespace vyx::cmds {

// A registered body: reads its parameters from the call (answering the first failure), runs,
// and answers its outcome.
using BodyFn = std::function<void(Call&)>;
// A task command's answer when it is ready at once (Bodies::on_ready): true when it answered.
using ReadyFn = std::function<bool(Call&)>;

namespace detail {

template <class F>
struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct body_traits<R (C::*)(Call&, A...) const> {
  using result = R;
  using params = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct body_traits<R (C::*)(Call&, A...)> : body_traits<R (C::*)(Call&, A...) const> {};
template <class R, class... A>
struct body_traits<R (*)(Call&, A...)> {
  using result = R;
  using params = std::tuple<std::remove_cvref_t<A>...>;
};

template <class Tuple>
struct param_names;
template <class... P>
struct param_names<std::tuple<P...>> {
  static std::vector<std::string> get() { return {arg_type_name<P>()...}; }
};

// Reads the parameters one after another into `values`; the first failure's text goes to
// `failed`, and reading stops.
template <class... P, std::size_t... I, class Failed>
bool read_params(Call& call, const CommandSpec& spec, std::tuple<std::optional<P>...>& values,
                 std::index_sequence<I...>, Failed&& failed) {
  bool ok = true;
  auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using Param = std::tuple_element_t<K, std::tuple<P...>>;
    auto value = read_param<Param>(call, spec.params[K].key);
    if (!value) {
      failed(value.error());
      return false;
    }
    std::get<K>(values).emplace(std::move(*value));
    return true;
  };
  ((ok = ok && read_one(std::integral_constant<std::size_t, I>{})), ...);
  (void)read_one;  // a body without parameters reads nothing
  return ok;
}

// Reads the parameters; the first failure answers and stops.
template <class F, class... P, std::size_t... I>
void run_bound(Call& call, const CommandSpec& spec, const F& body, std::tuple<P...>*,
               std::index_sequence<I...> seq) {
  std::tuple<std::optional<P>...> values;
  if (!read_params(call, spec, values, seq, [&](const std::string& error) { call.reply().error_message(error); }))
    return;
  answer_from(call.reply(), [&]() -> decltype(auto) { return body(call, std::move(*std::get<I>(values))...); });
}

// Reads the parameters and answers what `ready` gives, if it gives anything. A failure to read
// or to answer at once answers nothing: the command's task reads again and answers it.
template <class F, class... P, std::size_t... I>
bool run_ready(Call& call, const CommandSpec& spec, const F& ready, std::tuple<P...>*, std::index_sequence<I...> seq) {
  std::tuple<std::optional<P>...> values;
  if (!read_params(call, spec, values, seq, [](const std::string&) {})) return false;
  try {
    auto outcome = ready(call, std::move(*std::get<I>(values))...);
    if (!outcome) return false;
    answer(call.reply(), std::move(*outcome));
    return true;
  } catch (...) {
    return !call.reply().pending();
  }
}

}  // namespace detail

class Bodies {
 public:
  // The bodies of the program, filled by the body files before main runs.
  static Bodies& global();

  // Registers the body of a table command (see the file comment).
  template <class F>
  void on(std::string_view name, F body) {
    using traits = detail::body_traits<F>;
    using params = typename traits::params;
    const CommandSpec* spec = find_command(name);
    if (!spec) return refuse(name, "no command of that name");
    std::vector<std::string> got = detail::param_names<params>::get();
    if (auto mismatch = signature_mismatch(*spec, got)) return refuse(name, *mismatch);
    add(spec->name, [spec, body = std::move(body)](Call& call) {
      detail::run_bound(call, *spec, body, static_cast<params*>(nullptr),
                        std::make_index_sequence<std::tuple_size_v<params>>{});
    });
  }

  // A task command's answer for the calls whose answer is ready without waiting: `ready` takes
  // the body's parameters and gives an optional outcome. The dispatcher tries it on the calling
  // thread before it starts the task, which runs only when `ready` gives none (or the arguments
  // do not read: the task then answers their error). `ready` must never wait: no lock that
  // another thread may hold for long, no database connection, no file that may be slow.
  template <class F>
  void on_ready(std::string_view name, F ready) {
    using params = typename detail::body_traits<F>::params;
    const CommandSpec* spec = find_command(name);
    if (!spec) return refuse(name, "no command of that name");
    if (spec->kind != Kind::task) return refuse(name, "a ready answer for a command that is not a task");
    if (auto mismatch = signature_mismatch(*spec, detail::param_names<params>::get())) return refuse(name, *mismatch);
    add_ready(spec->name, [spec, ready = std::move(ready)](Call& call) {
      return detail::run_ready(call, *spec, ready, static_cast<params*>(nullptr),
                               std::make_index_sequence<std::tuple_size_v<params>>{});
    });
  }

  // The body of a command, or null when it has none yet.
  const BodyFn* find(std::string_view name) const;
  // The ready answer of a task command, or null when it has none.
  const ReadyFn* find_ready(std::string_view name) const;

  // Registrations that were refused, one line each ("name: why"). Empty in a sound build.
  std::vector<std::string> problems() const;

  std::size_t size() const;

 private:
  static std::optional<std::string> signature_mismatch(const CommandSpec& spec,
                                                       const std::vector<std::string>& got);
  void refuse(std::string_view name, const std::string& why);
  void add(std::string_view name, BodyFn fn);
  void add_ready(std::string_view name, ReadyFn fn);

  mutable std::mutex mutex_;
  std::map<std::string, BodyFn, std::less<>> bodies_;
  std::map<std::string, ReadyFn, std::less<>> ready_;
  std::vector<std::string> problems_;
};

// Registers a group of bodies into the program's registry before main runs:
//   VYX_COMMAND_BODIES(tags) { bodies.on("get_all_tags", ...); }
#define VYX_COMMAND_BODIES(group)                                              \
  static void vyx_command_bodies_##group(::vyx::cmds::Bodies& bodies);        \
  static const bool vyx_command_bodies_##group##_registered = [] {            \
    vyx_command_bodies_##group(::vyx::cmds::Bodies::global());                \
    return true;                                                               \
  }();                                                                         \
  static void vyx_command_bodies_##group(::vyx::cmds::Bodies& bodies)

}  // namespace vyx::cmds
