// Inside the binding only: what the public classes hold. Each keeps the environment it was
// made in; declared first, it is released after the object.
#pragma once
#include "t_ai/ort/core.hpp"

namespace vyx::ai::ort {

struct InputTensor::Value {
  std::shared_ptr<const EnvCore> env;
  ValueHandle handle;
};

struct OutputTensor::Value {
  std::shared_ptr<const EnvCore> env;
  ValueHandle handle;
};

struct RunOptions::Options {
  std::shared_ptr<const EnvCore> env;
  RunOptionsHandle handle;
};

struct SessionOptions::Options {
  std::shared_ptr<const EnvCore> env;
  SessionOptionsHandle handle;
};

struct Session::Handles {
  std::shared_ptr<const EnvCore> env;
  SessionHandle session;
};

}  // namespace vyx::ai::ort
