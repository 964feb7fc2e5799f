// JSON as the prompt reader needs it: numbers keep the text they were written with (a setting
// of 7.50 shows as 7.50, not 7.5), object members are in key order with the last of a
// repeated key kept, and nesting deeper than 128 levels is refused like any malformed text.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::ai_png {

struct PromptJsonMember;

struct PromptJson {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's value or a number's lexeme
  std::vector<PromptJson> items;
  std::vector<PromptJsonMember> members;  // ascending by key (byte order), keys unique

  bool is_object() const { return kind == Kind::object; }
  // The member of an object with exactly this key, or null.
  const PromptJson* get(std::string_view key) const;
};

struct PromptJsonMember {
  std::string key;
  PromptJson value;
};

inline constexpr int kMaxPromptJsonDepth = 128;

std::optional<PromptJson> parse_prompt_json(std::string_view text);

}  // namespace vyx::ai_png
