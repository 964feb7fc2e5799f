/*
 * Makes a session in two steps, options and then model, and returns the first failure as an error
 * value.
 */
#include "t_ai/encoders/onnx_session.hpp"

#include <fmt/format.h>

namespace vyx::ai {

ort::OrtResult<ort::Session> create_onnx_session(ort::Environment& env, const std::filesystem::path& model,
                                                 std::string_view kind, int intra_op_threads) {
  auto options = env.session_options(ort::SessionSettings{99, intra_op_threads});
  if (!options) return std::unexpected(std::move(options).error());
  auto session = env.open(*options, model);
  if (!session) {
    auto error = std::move(session).error();
    // The old message is an argument of its own replacement; it is formatted in full before the
    // assignment overwrites it.
    error.message = fmt::format("Failed to load {} model from {}: {}", kind, model.string(), error.message);
    return std::unexpected(std::move(error));
  }
  return session;
}

}  // namespace vyx::ai
