// A status of the runtime becomes an `OrtError` the moment it is returned, and is released.
#include "t_ai/ort/core.hpp"

namespace vyx::ai::ort {

// Takes a plain integer so that a number without an enumerator here can still be passed in and
// reaches the default case.
OrtErrorCode error_code_of(int code) {
  switch (code) {
    case c::ORT_INVALID_ARGUMENT: return OrtErrorCode::invalid_argument;
    case c::ORT_NO_SUCHFILE: return OrtErrorCode::no_such_file;
    case c::ORT_NO_MODEL: return OrtErrorCode::no_model;
    case c::ORT_ENGINE_ERROR: return OrtErrorCode::engine_error;
    case c::ORT_RUNTIME_EXCEPTION: return OrtErrorCode::runtime_exception;
    case c::ORT_INVALID_PROTOBUF: return OrtErrorCode::invalid_protobuf;
    case c::ORT_MODEL_LOADED: return OrtErrorCode::model_loaded;
    case c::ORT_NOT_IMPLEMENTED: return OrtErrorCode::not_implemented;
    case c::ORT_INVALID_GRAPH: return OrtErrorCode::invalid_graph;
    case c::ORT_EP_FAIL: return OrtErrorCode::ep_fail;
    case c::ORT_MODEL_LOAD_CANCELED: return OrtErrorCode::model_load_canceled;
    default: return OrtErrorCode::fail;
  }
}

// The runtime reports success as a null status, which leaves nothing to release. Otherwise the
// caller's pointer is used up here and must not be touched again.
OrtResult<void> check(const Core& core, c::OrtStatus* status) {
  if (!status) return {};
  OrtError error;
  error.code = error_code_of(static_cast<int>(core.api->GetErrorCode(status)));
  // The text belongs to the status, so it is copied into the error before the release; a null text
  // becomes an empty message.
  const char* message = core.api->GetErrorMessage(status);
  error.message = message ? message : "";
  core.api->ReleaseStatus(status);
  return std::unexpected(std::move(error));
}

// The views point to string literals and so stay valid for the whole run of the program. The names
// follow C++ for the common floating types, "float" and "double" rather than float32 and float64,
// and a type not listed gives "undefined".
std::string_view element_type_name(ElementType type) {
  switch (type) {
    case ElementType::float32: return "float";
    case ElementType::uint8: return "uint8";
    case ElementType::int8: return "int8";
    case ElementType::uint16: return "uint16";
    case ElementType::int16: return "int16";
    case ElementType::int32: return "int32";
    case ElementType::int64: return "int64";
    case ElementType::string: return "string";
    case ElementType::boolean: return "bool";
    case ElementType::float16: return "float16";
    case ElementType::float64: return "double";
    case ElementType::uint32: return "uint32";
    case ElementType::uint64: return "uint64";
    default: return "undefined";
  }
}

}  // namespace vyx::ai::ort
