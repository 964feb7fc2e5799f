// The ONNX Runtime binding: the runtime library loaded at the first session (never at start),
// its one environment per process, sessions with their declared inputs and outputs, input
// tensors that own their buffers, and output values read as float or int64 tensors. Every
// object is move-only and released by its owner; every failure is an `OrtError` with a typed
// code, so that callers branch on the code and compose their own texts from the message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::ai::ort {

enum class OrtErrorCode {
  fail,  // also every code this release does not name
  invalid_argument,
  no_such_file,
  no_model,
  engine_error,
  runtime_exception,
  invalid_protobuf,
  model_loaded,
  not_implemented,
  invalid_graph,
  ep_fail,
  model_load_canceled,
  unavailable,  // the runtime library could not be loaded (ours, not the runtime's)
};

struct OrtError {
  OrtErrorCode code = OrtErrorCode::fail;
  std::string message;
};

template <class T>
using OrtResult = std::expected<T, OrtError>;

// Tensor element types, with the runtime's values.
enum class ElementType : int {
  undefined = 0, float32 = 1, uint8 = 2, int8 = 3, uint16 = 4, int16 = 5, int32 = 6, int64 = 7,
  string = 8, boolean = 9, float16 = 10, float64 = 11, uint32 = 12, uint64 = 13,
};
// "float", "int64", ... for messages.
std::string_view element_type_name(ElementType type);

struct Core;
struct EnvCore;

// A declared input or output of a session. `shape` holds -1 for a dynamic dimension; a value
// that is not a tensor has `tensor` false and no type or shape.
struct PortInfo {
  std::string name;
  bool tensor = false;
  ElementType element = ElementType::undefined;
  std::vector<std::int64_t> shape;
};

// An input tensor with the buffer it wraps: the runtime reads the buffer in place, so the two
// live and die together.
class InputTensor {
 public:
  InputTensor();
  InputTensor(InputTensor&&) noexcept;
  InputTensor& operator=(InputTensor&&) noexcept;
  ~InputTensor();

  std::span<const std::int64_t> shape() const { return shape_; }
  // Releases the value and hands the buffer back (a caller's buffer lent for one run).
  std::vector<float> take_floats() &&;
  std::vector<std::int64_t> take_int64s() &&;

 private:
  friend class Session;
  template <class T>
  friend OrtResult<InputTensor> make_tensor(const std::shared_ptr<const EnvCore>&, std::vector<T>,
                                            std::vector<std::int64_t>);
  std::vector<float> floats_;  // the buffer, one of the two
  std::vector<std::int64_t> int64s_;
  std::vector<std::int64_t> shape_;
  struct Value;
  std::unique_ptr<Value> value_;  // declared after the buffer: released before it
};

// An output of a run, owned by us once the run returns.
class OutputTensor {
 public:
  OutputTensor();
  OutputTensor(OutputTensor&&) noexcept;
  OutputTensor& operator=(OutputTensor&&) noexcept;
  ~OutputTensor();

  ElementType element() const { return element_; }
  // Concrete dimensions of the value (a run's outputs have no dynamic ones).
  std::span<const std::int64_t> shape() const { return shape_; }
  std::size_t element_count() const { return count_; }
  // The values in storage order; fails when the tensor holds another element type.
  OrtResult<std::span<const float>> floats() const;
  OrtResult<std::span<const std::int64_t>> int64s() const;

 private:
  friend class Session;
  struct Value;
  std::unique_ptr<Value> value_;
  ElementType element_ = ElementType::undefined;
  std::vector<std::int64_t> shape_;
  std::size_t count_ = 0;
  const void* data_ = nullptr;
};

// A flag another thread may set to stop a run of the session it is passed to.
class RunOptions {
 public:
  RunOptions();
  RunOptions(RunOptions&&) noexcept;
  RunOptions& operator=(RunOptions&&) noexcept;
  ~RunOptions();
  OrtResult<void> terminate();
  OrtResult<void> resume();

 private:
  friend class Environment;
  friend class Session;
  struct Options;
  std::unique_ptr<Options> options_;
};

struct NamedInput {
  std::string_view name;
  const InputTensor* tensor;
};

class Session {
 public:
  Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::vector<PortInfo>& inputs() const { return inputs_; }
  const std::vector<PortInfo>& outputs() const { return outputs_; }
  bool has_input(std::string_view name) const;
  // Position among the outputs of the output with that name.
  std::optional<std::size_t> output_index(std::string_view name) const;

  // An input tensor of `shape` over `values`, which it keeps (the runtime checks their length
  // against the shape).
  OrtResult<InputTensor> tensor(std::vector<float> values, std::vector<std::int64_t> shape) const;
  OrtResult<InputTensor> tensor(std::vector<std::int64_t> values, std::vector<std::int64_t> shape) const;

  // Runs with the given inputs and answers the outputs asked for by name, in that order.
  OrtResult<std::vector<OutputTensor>> run(std::span<const NamedInput> inputs,
                                           std::span<const std::string_view> outputs,
                                           const RunOptions* options = nullptr);

 private:
  friend class Environment;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::vector<PortInfo> inputs_;
  std::vector<PortInfo> outputs_;
};

// How a session is made: graph optimisation level (the runtime's value; 99 = every
// optimisation) and intra-operation threads. No execution provider is added: sessions run on
// the runtime's CPU provider.
struct SessionSettings {
  int optimization_level = 99;
  int intra_op_threads = 2;
};

class SessionOptions {
 public:
  SessionOptions();
  SessionOptions(SessionOptions&&) noexcept;
  SessionOptions& operator=(SessionOptions&&) noexcept;
  ~SessionOptions();

 private:
  friend class Environment;
  struct Options;
  std::unique_ptr<Options> options_;
};

// Where the runtime library is looked for, in order: $VYX_ONNXRUNTIME (a file path; when set,
// the only place tried), <exe dir>/../lib/com.vorenta.vyx/libonnxruntime.so.1,
// <exe dir>/libonnxruntime.so.1.
std::vector<std::filesystem::path> runtime_library_candidates();

// The runtime of the process: nothing is loaded until the first `session_options`, which
// loads the library (failures: "ONNX Runtime is not available: {dlerror}", "ONNX Runtime 1.22
// is required, found {version}", "ONNX Runtime library has no OrtGetApiBase", code
// `unavailable`) and creates the environment. A failed load is tried again at the next call.
// Every object made from it keeps the environment alive, so it is released after the last.
class Environment {
 public:
  Environment();
  explicit Environment(std::vector<std::filesystem::path> library_candidates);
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();

  OrtResult<SessionOptions> session_options(const SessionSettings& settings);
  OrtResult<Session> open(const SessionOptions& options, const std::filesystem::path& model);

  OrtResult<RunOptions> run_options();

  bool loaded() const;
  // The library's version ("1.22.0") and build text; empty before the load.
  std::string version() const;
  std::string build_info() const;
  // Objects made through this environment that are still alive (sessions, options, tensors,
  // outputs, run options, and the type infos and names while a session is being read).
  long live_objects() const;
  // The loaded library, for the binding's own tests (null before the load).
  std::shared_ptr<const Core> core() const;

 private:
  OrtResult<std::shared_ptr<const EnvCore>> ready();

  std::vector<std::filesystem::path> candidates_;
  mutable std::mutex mutex_;
  std::shared_ptr<const EnvCore> env_;
};

}  // namespace vyx::ai::ort
