// How a file-operation command runs: its work goes to the file-operation queue bound to a
// library (the one current when the call arrived, or the one the call names), so that a
// thousand files or one file on a slow disk never hold the window, and a library switch in
// between answers "Library changed" with nothing touched. Without the program's queue (a bare
// test transport) the work runs on the calling thread under the same hold of the library.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "t_cmds/call.hpp"
#include "t_cmds/fileop_queue.hpp"
#include "t_cmds/fileops/file_op_run.hpp"
#include "t_cmds/services.hpp"
#include "t_config/app_folders.hpp"
#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"

namespace vyx::cmds {

// Runs `work(run)` for `library_id` and answers the call with what it returns; a failure that
// escapes the work answers `failure_text` filled with its description.
template <class Work>
Later run_file_op(Call& call, std::string library_id, Work work, std::string failure_text = "{}") {
  const Services services = services_of(call);
  auto responder = std::make_shared<Responder>(call.take_reply());
  auto app_data = config::app_data_dir();
  if (!app_data) {
    responder->error(app_data.error());
    return Later{};
  }
  auto body = [responder, run = fileops::FileOpRun{*services.file_steps, {}, *app_data, library_id},
               work = std::move(work), failure_text = std::move(failure_text)] {
    try {
      responder->answer(work(run));
    } catch (...) {
      responder->error(fmt::format(fmt::runtime(failure_text), describe_exception(std::current_exception())));
    }
  };
  auto refused = [responder](std::string why) { responder->error(std::move(why)); };
  if (services.file_ops) services.file_ops->post_bound(std::move(library_id), std::move(body), std::move(refused));
  else if (auto held = config::hold_current_library(library_id)) body();
  else refused(held.error());
  return Later{};
}

// The same for the library current when the call arrives.
template <class Work>
Later run_file_op(Call& call, Work work, std::string failure_text = "{}") {
  auto library = config::load_current_library_id();
  if (!library) {
    call.take_reply().error(library.error());
    return Later{};
  }
  return run_file_op(call, std::move(*library), std::move(work), std::move(failure_text));
}

}  // namespace vyx::cmds
