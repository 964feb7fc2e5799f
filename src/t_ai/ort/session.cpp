// Sessions: made from a model file, read once for their inputs and outputs, then run.
#include <type_traits>

#include <fmt/format.h>

#include "t_ai/ort/objects.hpp"

namespace vyx::ai::ort {

namespace {

// A name the runtime allocated for us, freed through the same allocator.
class AllocatedName {
 public:
  // Core and allocator are held without ownership, so both must outlive the name; in read_ports it
  // lives for one inner block.
  AllocatedName(const Core& core, c::OrtAllocator* allocator) : core_(core), allocator_(allocator) {}
  AllocatedName(const AllocatedName&) = delete;
  AllocatedName& operator=(const AllocatedName&) = delete;
  ~AllocatedName() {
    // A destructor cannot report an error, so the status of the free is dropped. The null test
    // covers a getter that failed before it wrote a name.
    if (text_) (void)check(core_, core_.api->AllocatorFree(allocator_, text_));
  }
  // The runtime writes its pointer straight into the member. Use it once per object: a second
  // write would lose the first name without freeing it.
  char** out() { return &text_; }
  std::string str() const { return text_ ? text_ : ""; }

 private:
  const Core& core_;
  c::OrtAllocator* allocator_;
  char* text_ = nullptr;
};

// Serves both the declared ports and the values of a run. It fills the caller's variables as it
// goes, so a failure can leave the element type set and the shape unread; both callers then give
// up their whole result.
OrtResult<void> read_tensor_shape(const Core& core, const c::OrtTensorTypeAndShapeInfo* info, ElementType& element,
                                  std::vector<std::int64_t>& shape) {
  c::ONNXTensorElementDataType type{};
  VYX_ORT_CHECK(core, core.api->GetTensorElementType(info, &type));
  // A plain cast is enough because ElementType carries the runtime's own numbers; a type it does
  // not list keeps its number.
  element = static_cast<ElementType>(type);
  std::size_t rank = 0;
  VYX_ORT_CHECK(core, core.api->GetDimensionsCount(info, &rank));
  // The vector must have its full length before GetDimensions writes through data(). A scalar has
  // rank 0 and ends with an empty shape.
  shape.assign(rank, 0);
  VYX_ORT_CHECK(core, core.api->GetDimensions(info, shape.data(), shape.size()));
  return {};
}

using NameGetter = c::OrtStatus* (*)(const c::OrtSession*, std::size_t, c::OrtAllocator*, char**);
using TypeGetter = c::OrtStatus* (*)(const c::OrtSession*, std::size_t, c::OrtTypeInfo**);
using CountGetter = c::OrtStatus* (*)(const c::OrtSession*, std::size_t*);

// One walk serves inputs and outputs; open passes the three getters that differ. The first failure
// drops the ports read so far.
OrtResult<std::vector<PortInfo>> read_ports(const std::shared_ptr<const Core>& core, const c::OrtSession* session,
                                            CountGetter count_of, NameGetter name_of, TypeGetter type_of) {
  const c::OrtApi& api = *core->api;
  c::OrtAllocator* allocator = nullptr;
  VYX_ORT_CHECK(*core, api.GetAllocatorWithDefaultOptions(&allocator));
  std::size_t count = 0;
  VYX_ORT_CHECK(*core, count_of(session, &count));
  std::vector<PortInfo> ports(count);
  for (std::size_t i = 0; i < count; ++i) {
    PortInfo& port = ports[i];
    {
      // The inner block frees the runtime's name as soon as it is copied, also when the getter
      // fails and the function returns.
      AllocatedName name(*core, allocator);
      VYX_ORT_CHECK(*core, name_of(session, i, allocator, name.out()));
      port.name = name.str();
    }
    c::OrtTypeInfo* raw = nullptr;
    VYX_ORT_CHECK(*core, type_of(session, i, &raw));
    // Wrapped before the next check, so that every later return or continue releases the type
    // info.
    TypeInfoHandle type(core, raw);
    c::ONNXType kind{};
    VYX_ORT_CHECK(*core, api.GetOnnxTypeFromTypeInfo(type.get(), &kind));
    // The port stays in the list with its name only. Dropping it would shift the ports behind it
    // and break the positions output_index answers.
    if (kind != c::ONNX_TYPE_TENSOR) continue;
    const c::OrtTensorTypeAndShapeInfo* info = nullptr;  // borrowed from `type`
    VYX_ORT_CHECK(*core, api.CastTypeInfoToTensorInfo(type.get(), &info));
    if (!info) continue;
    port.tensor = true;
    if (auto read = read_tensor_shape(*core, info, port.element, port.shape); !read)
      return std::unexpected(std::move(read).error());
  }
  return ports;
}

}  // namespace

// The session joins the environment held by the options, not the one in this object's env_.
// Options that were moved from hold none and are refused.
OrtResult<Session> Environment::open(const SessionOptions& options, const std::filesystem::path& model) {
  if (!options.options_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no session options"});
  const auto& env = options.options_->env;
  const auto& core = env->core;
  const c::OrtApi& api = *core->api;
  c::OrtSession* raw = nullptr;
  VYX_ORT_CHECK(*core, api.CreateSession(env->env.get(), model.c_str(), options.options_->handle.get(), &raw));
  Session session;
  // The raw session gets its owner before the ports are read, so a failure in read_ports releases
  // it along with the local session.
  session.handles_ = std::make_unique<Session::Handles>(Session::Handles{env, SessionHandle(core, raw)});
  auto inputs = read_ports(core, raw, api.SessionGetInputCount, api.SessionGetInputName, api.SessionGetInputTypeInfo);
  if (!inputs) return std::unexpected(std::move(inputs).error());
  auto outputs =
      read_ports(core, raw, api.SessionGetOutputCount, api.SessionGetOutputName, api.SessionGetOutputTypeInfo);
  if (!outputs) return std::unexpected(std::move(outputs).error());
  session.inputs_ = std::move(*inputs);
  session.outputs_ = std::move(*outputs);
  return session;
}

// Defaulted here and not in the header, because unique_ptr needs the complete Handles to destroy
// it, and that type is defined in objects.hpp.
Session::Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

bool Session::has_input(std::string_view name) const {
  for (const auto& port : inputs_)
    if (port.name == name) return true;
  return false;
}

// The position counts the declared outputs. The results of run follow the order of the names asked
// for, so this index fits them only when all outputs are requested in declared order.
std::optional<std::size_t> Session::output_index(std::string_view name) const {
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].name == name) return i;
  return std::nullopt;
}

OrtResult<std::vector<OutputTensor>> Session::run(std::span<const NamedInput> inputs,
                                                  std::span<const std::string_view> outputs,
                                                  const RunOptions* options) {
  if (!handles_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no session"});
  const auto& env = handles_->env;
  const Core& core = *env->core;

  // The runtime wants terminated names; the views we are given need not be.
  std::vector<std::string> names;
  // The reserve is required, not a speed-up: c_str() pointers are taken while the vector still
  // grows, and a reallocation would leave them dangling. Two inputs and one output reserve 3
  // places, and exactly 3 names are added.
  names.reserve(inputs.size() + outputs.size());
  std::vector<const char*> input_names;
  std::vector<const c::OrtValue*> input_values;
  for (const auto& input : inputs) {
    // This also catches a tensor that was moved from or whose buffer was taken back, since both
    // leave value_ null.
    if (!input.tensor || !input.tensor->value_)
      return std::unexpected(OrtError{OrtErrorCode::invalid_argument, fmt::format("input '{}' has no tensor", input.name)});
    names.emplace_back(input.name);
    input_names.push_back(names.back().c_str());
    input_values.push_back(input.tensor->value_->handle.get());
  }
  std::vector<const char*> output_names;
  for (auto name : outputs) {
    names.emplace_back(name);
    output_names.push_back(names.back().c_str());
  }
  // A null entry asks the runtime to allocate that output itself.
  std::vector<c::OrtValue*> raw(outputs.size(), nullptr);
  // The status is kept and checked only after the loop below has given each returned value an
  // owner; checking it here would leak outputs of a failed run. Missing or empty run options are
  // passed as null.
  c::OrtStatus* status =
      core.api->Run(handles_->session.get(), options && options->options_ ? options->options_->handle.get() : nullptr,
                    input_names.data(), input_values.data(), input_values.size(), output_names.data(),
                    output_names.size(), raw.data());
  // Whatever the runtime handed out is ours from here on, also when the run failed.
  std::vector<OutputTensor> results(raw.size());
  // Position i means the same output in raw, results and outputs, which the error texts below rely
  // on.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i])
      results[i].value_ = std::make_unique<OutputTensor::Value>(OutputTensor::Value{env, ValueHandle(env->core, raw[i])});
  }
  VYX_ORT_CHECK(core, status);

  for (std::size_t i = 0; i < results.size(); ++i) {
    OutputTensor& out = results[i];
    if (!out.value_)
      return std::unexpected(OrtError{OrtErrorCode::fail, fmt::format("the run gave no value for '{}'", outputs[i])});
    c::OrtValue* value = out.value_->handle.get();
    int is_tensor = 0;
    VYX_ORT_CHECK(core, core.api->IsTensor(value, &is_tensor));
    // The element type stays undefined, which is what typed() tests for.
    if (!is_tensor) continue;  // read as a tensor it fails with its own text
    c::OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    VYX_ORT_CHECK(core, core.api->GetTensorTypeAndShape(value, &raw_info));
    TensorInfoHandle info(env->core, raw_info);
    if (auto read = read_tensor_shape(core, info.get(), out.element_, out.shape_); !read)
      return std::unexpected(std::move(read).error());
    // Counted from the dimensions: the runtime's own count fails on any dynamic dimension.
    std::size_t count = 1;
    // A shape of {2, 3} counts 6, an empty shape counts 1 (a scalar), and a zero dimension makes
    // the count 0. The division tests for overflow before the multiplication, and d > 0 keeps it
    // from dividing by zero.
    for (std::int64_t d : out.shape_) {
      if (d < 0 || (d > 0 && count > SIZE_MAX / static_cast<std::size_t>(d)))
        return std::unexpected(OrtError{OrtErrorCode::fail, fmt::format("output '{}' has no concrete shape", outputs[i])});
      count *= static_cast<std::size_t>(d);
    }
    out.count_ = count;
    void* data = nullptr;
    VYX_ORT_CHECK(core, core.api->GetTensorMutableData(value, &data));
    // The pointer is borrowed from the value. Moving the OutputTensor moves only the owner of the
    // handle, so the address stays good until the value is released.
    out.data_ = data;
  }
  return results;
}

// Instantiated for float and int64 by the two Session::tensor overloads. Three floats with shape
// {1, 3} are passed as 12 bytes. On failure the values are destroyed with the local tensor and do
// not return to the caller.
template <class T>
OrtResult<InputTensor> make_tensor(const std::shared_ptr<const EnvCore>& env, std::vector<T> values,
                                   std::vector<std::int64_t> shape) {
  const Core& core = *env->core;
  InputTensor tensor;
  std::vector<T>& data = [&]() -> std::vector<T>& {
    if constexpr (std::is_same_v<T, float>) return tensor.floats_;
    else return tensor.int64s_;
  }();
  // The buffer must reach its final owner before the runtime is given its address. Later moves of
  // the InputTensor keep that address, because a moved vector hands over its storage.
  data = std::move(values);
  tensor.shape_ = std::move(shape);
  constexpr auto type = std::is_same_v<T, float> ? c::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : c::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  c::OrtValue* value = nullptr;
  // Lengths in bytes; the runtime refuses a buffer shorter than the shape.
  VYX_ORT_CHECK(core, core.api->CreateTensorWithDataAsOrtValue(env->cpu_memory.get(), data.data(), data.size() * sizeof(T),
                                                               tensor.shape_.data(), tensor.shape_.size(), type, &value));
  tensor.value_ = std::make_unique<InputTensor::Value>(InputTensor::Value{env, ValueHandle(env->core, value)});
  return tensor;
}

OrtResult<InputTensor> Session::tensor(std::vector<float> values, std::vector<std::int64_t> shape) const {
  if (!handles_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no session"});
  return make_tensor(handles_->env, std::move(values), std::move(shape));
}

OrtResult<InputTensor> Session::tensor(std::vector<std::int64_t> values, std::vector<std::int64_t> shape) const {
  if (!handles_) return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "no session"});
  return make_tensor(handles_->env, std::move(values), std::move(shape));
}

InputTensor::InputTensor() = default;
InputTensor::InputTensor(InputTensor&&) noexcept = default;
InputTensor& InputTensor::operator=(InputTensor&&) noexcept = default;
InputTensor::~InputTensor() = default;

// The value goes first, since it points into the buffer the caller may now change or free. A
// tensor made from int64 values gives an empty vector here, and run refuses the tensor afterwards.
std::vector<float> InputTensor::take_floats() && {
  value_.reset();
  return std::move(floats_);
}

std::vector<std::int64_t> InputTensor::take_int64s() && {
  value_.reset();
  return std::move(int64s_);
}

OutputTensor::OutputTensor() = default;
OutputTensor::OutputTensor(OutputTensor&&) noexcept = default;
OutputTensor& OutputTensor::operator=(OutputTensor&&) noexcept = default;
OutputTensor::~OutputTensor() = default;

namespace {

// The cast is valid only because `wanted` names the same type as T, so the callers below must keep
// the two paired. The span borrows from the tensor and must not outlive it.
template <class T>
OrtResult<std::span<const T>> typed(const OutputTensor& out, const void* data, ElementType wanted) {
  if (out.element() == ElementType::undefined)
    return std::unexpected(OrtError{OrtErrorCode::invalid_argument, "the value is not a tensor"});
  if (out.element() != wanted)
    return std::unexpected(OrtError{OrtErrorCode::invalid_argument,
                                    fmt::format("the tensor holds {} values, not {}", element_type_name(out.element()),
                                                element_type_name(wanted))});
  // With no elements the data pointer is not used at all.
  if (out.element_count() == 0) return std::span<const T>();
  return std::span<const T>(static_cast<const T*>(data), out.element_count());
}

}  // namespace

OrtResult<std::span<const float>> OutputTensor::floats() const {
  return typed<float>(*this, data_, ElementType::float32);
}

OrtResult<std::span<const std::int64_t>> OutputTensor::int64s() const {
  return typed<std::int64_t>(*this, data_, ElementType::int64);
}

}  // namespace vyx::ai::ort
