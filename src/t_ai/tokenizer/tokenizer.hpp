// The text encoder's tokenizer, read from a tokenizer.json file. Immutable once read.
// The reader itself is not built yet: until it is, no tokenizer file loads and the text model
// is reported as not loaded.
#pragma once

namespace vyx::ai {

class Tokenizer {
 public:
  Tokenizer() = default;
};

}  // namespace vyx::ai
