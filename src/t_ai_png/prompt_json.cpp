// Built through nlohmann's SAX interface, which hands over the lexeme of a floating-point
// number (its own values would round 7.50 to 7.5). The builder keeps an explicit stack, so
// deep input cannot exhaust the thread's stack.
#include "t_ai_png/prompt_json.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vyx::ai_png {
namespace {

// Turns parser events into a PromptJson tree. Scalars go through put and containers through open,
// and both ask slot for the place to fill, so a value lands in the innermost open container.
// Returning false from an event stops the parse. The tree is complete only when sax_parse succeeds
// and failed is still false.
class PromptJsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  PromptJson root;
  bool failed = false;

  bool null() override { return put(PromptJson{}); }
  bool boolean(bool v) override {
    PromptJson j;
    j.kind = PromptJson::Kind::boolean;
    j.boolean = v;
    return put(std::move(j));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  // The lexeme is kept instead of the double. An integer too large for 64 bits also arrives here
  // and so keeps all its digits.
  bool number_float(number_float_t, const string_t& lexeme) override { return number(lexeme); }
  bool string(string_t& v) override {
    PromptJson j;
    j.kind = PromptJson::Kind::string;
    j.text = std::move(v);
    return put(std::move(j));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(PromptJson::Kind::object); }
  bool key(string_t& k) override {
    // The member is added with a null value, and slot then hands out that value as the place for
    // the next event.
    stack_.back()->members.push_back(PromptJsonMember{std::move(k), {}});
    return true;
  }
  bool end_object() override {
    // Sorting waits until the object closes, because slot needs the member just keyed to be the
    // last one. The stable sort leaves equal keys in input order, so overwriting keeps the latest:
    // {"b":1,"a":2,"b":3} ends as a = 2, b = 3.
    auto& m = stack_.back()->members;
    // Key order, the last of a repeated key kept.
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::vector<PromptJsonMember> unique;
    unique.reserve(m.size());
    for (auto& member : m) {
      if (!unique.empty() && unique.back().key == member.key) unique.back() = std::move(member);
      else unique.push_back(std::move(member));
    }
    m = std::move(unique);
    // Popped last, since m refers into the object on top of the stack.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(PromptJson::Kind::array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  // The open containers, outermost first, as pointers into root's own vectors. They stay valid
  // because a vector grows only while its container is on top, when none of its elements is open.
  std::vector<PromptJson*> stack_;
  bool have_root_ = false;

  bool number(std::string lexeme) {
    PromptJson j;
    j.kind = PromptJson::Kind::number;
    j.text = std::move(lexeme);
    return put(std::move(j));
  }

  // Where the next value goes: the root, the open array, or the member just keyed.
  PromptJson* slot() {
    if (stack_.empty()) {
      have_root_ = true;
      return &root;
    }
    PromptJson* top = stack_.back();
    if (top->kind == PromptJson::Kind::array) return &top->items.emplace_back();
    return &top->members.back().value;
  }

  bool put(PromptJson j) {
    *slot() = std::move(j);
    return true;
  }

  bool open(PromptJson::Kind kind) {
    // Checked before the push: 128 containers may be open at once, and the 129th ends the parse.
    if (static_cast<int>(stack_.size()) >= kMaxPromptJsonDepth) {
      failed = true;
      return false;
    }
    PromptJson* s = slot();
    s->kind = kind;
    stack_.push_back(s);
    return true;
  }
};

}  // namespace

// The binary search depends on the key order that end_object sets up. The pointer returned points
// into this object and lasts only as long as its members are unchanged.
const PromptJson* PromptJson::get(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const PromptJsonMember& m, std::string_view k) { return m.key < k; });
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

std::optional<PromptJson> parse_prompt_json(std::string_view text) {
  PromptJsonBuilder b;
  bool ok = false;
  try {
    // The two flags make text after the value an error and refuse comments, so "{} x" gives no
    // result.
    ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || b.failed) return std::nullopt;
  return std::move(b.root);
}

}  // namespace vyx::ai_png
