/*
 * Turns settings, node graphs and raw chunk bytes into the prompt text that is shown.
 * prompt_parameters walks a fixed table of keys and collects labelled lines, while
 * node_graph_prompt follows links between nodes and falls back to prompt_parameters when it finds
 * no encoder text. Most results end in push_prompt_part, which trims, limits the size and turns
 * empty text into none. The byte helpers bring chunk text to valid UTF-8 first.
 */
#include "t_ai_png/prompt_text.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "t_utils/inflate.hpp"
#include "t_utils/text.hpp"

namespace vyx::ai_png {
namespace {

// A text goes on the lines below its label and must be a string; a value shares the label's line
// and may also be a number or a boolean.
enum class ParamKind { text, value };

struct PromptParameter {
  std::string_view key;
  std::string_view label;
  ParamKind kind;
};

// Output order; the first key of a label wins for settings (sampler before sampler_name).
constexpr PromptParameter kPromptParameters[] = {
    {"prompt", "Prompt", ParamKind::text},
    {"positive_prompt", "Prompt", ParamKind::text},
    {"negative_prompt", "Negative prompt", ParamKind::text},
    {"uc", "Negative prompt", ParamKind::text},
    {"model", "Model", ParamKind::value},
    {"seed", "Seed", ParamKind::value},
    {"steps", "Steps", ParamKind::value},
    {"sampler", "Sampler", ParamKind::value},
    {"sampler_name", "Sampler", ParamKind::value},
    {"cfg_scale", "CFG scale", ParamKind::value},
    {"cfg", "CFG scale", ParamKind::value},
    {"scale", "CFG scale", ParamKind::value},
};

std::string join_lines(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

// The text of a CLIPTextEncode-style node (its class name contains the word), trimmed.
std::optional<std::string> text_encoder_text(const PromptJson& node) {
  const PromptJson* cls = node.get("class_type");
  if (!cls || cls->kind != PromptJson::Kind::string || cls->text.find("CLIPTextEncode") == std::string::npos)
    return std::nullopt;
  const PromptJson* inputs = node.get("inputs");
  const PromptJson* text = inputs ? inputs->get("text") : nullptr;
  if (!text || text->kind != PromptJson::Kind::string) return std::nullopt;
  std::string_view t = utils::trim(text->text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Several nodes may link to one encoder, which adds its text once per link. Sorting brings equal
// texts together so that unique can drop them, and the result is in byte order, not graph order.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::optional<std::string> push_prompt_part(std::string_view text) {
  std::string_view t = utils::trim(text);
  if (t.empty()) return std::nullopt;
  if (t.size() > kMaxPromptBytes) {
    // Steps back while the first byte cut off is a continuation byte, so no UTF-8 character is
    // split. If a three-byte character starts one byte before the limit, t[cut] is its second
    // byte, cut drops by one and the whole character goes.
    std::size_t cut = kMaxPromptBytes;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t = t.substr(0, cut);
  }
  return std::string(t);
}

std::string latin1_or_utf8_text(std::string_view bytes) {
  // The decision is for the whole text: a single invalid sequence makes every byte be read as
  // Latin-1.
  if (utils::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> inflate_text_chunk(std::string_view bytes, bool latin1) {
  auto text = utils::inflate_limited(bytes, kMaxPromptBytes);
  if (!text) return std::nullopt;
  if (latin1) return latin1_or_utf8_text(*text);
  if (!utils::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// Adds nothing for a missing, blank or non-string value. It does not look for an earlier line with
// the same label, so prompt and positive_prompt can each add a block.
void format_prompt_line(const PromptJson& object, std::string_view key, std::string_view label,
                        std::vector<std::string>& lines) {
  const PromptJson* v = object.get(key);
  if (!v || v->kind != PromptJson::Kind::string) return;
  std::string_view t = utils::trim(v->text);
  if (t.empty()) return;
  lines.push_back(fmt::format("{}:\n{}", label, t));
}

void prompt_field_value(const PromptJson& object, std::string_view key, std::string_view label,
                        std::vector<std::string>& lines) {
  const PromptJson* v = object.get(key);
  if (!v) return;
  std::string value;
  switch (v->kind) {
    case PromptJson::Kind::string: {
      std::string_view t = utils::trim(v->text);
      // A blank string leaves the label free for a later key: an empty sampler with sampler_name
      // "Euler" gives "Sampler: Euler".
      if (t.empty()) return;
      value = std::string(t);
      break;
    }
    case PromptJson::Kind::number: value = v->text; break;
    case PromptJson::Kind::boolean: value = v->boolean ? "true" : "false"; break;
    // Null, arrays and objects have no one-line form and add nothing.
    default: return;
  }
  // The label may already be filled by an earlier key of the table. The colon is part of the
  // comparison, so only a whole label counts as taken.
  const std::string head = fmt::format("{}:", label);
  for (const auto& line : lines)
    if (line.starts_with(head)) return;
  lines.push_back(fmt::format("{}: {}", label, value));
}

std::optional<std::string> prompt_parameters(const PromptJson& value) {
  if (!value.is_object()) return std::nullopt;
  std::vector<std::string> lines;
  for (const auto& p : kPromptParameters) {
    if (p.kind == ParamKind::text) format_prompt_line(value, p.key, p.label, lines);
    else prompt_field_value(value, p.key, p.label, lines);
  }
  // With none of the known keys present the joined text is empty, and push_prompt_part turns it
  // into none.
  return push_prompt_part(join_lines(lines, "\n"));
}

std::optional<std::string> node_graph_prompt(std::string_view text) {
  std::optional<PromptJson> graph = parse_prompt_json(text);
  if (!graph) {
    // Text that does not parse as JSON is taken as the prompt itself.
    auto raw = push_prompt_part(text);
    if (!raw) return std::nullopt;
    return "Prompt:\n" + *raw;
  }
  // Valid JSON that is not an object, such as 42, holds no nodes and ends as none.
  if (!graph->is_object()) return prompt_parameters(*graph);

  // Node id -> its text, for the text-encoder nodes.
  std::map<std::string, std::string, std::less<>> texts;
  for (const auto& [id, node] : graph->members)
    if (auto t = text_encoder_text(node)) texts.emplace(id, std::move(*t));

  std::vector<std::string> positive, negative;
  bool linked = false;
  // An input named positive or negative links to its encoder with an array whose first item is the
  // node id: ["6", 0] looks up node "6" in texts. Links of another shape, or to a node without
  // encoder text, are passed over.
  for (const auto& [id, node] : graph->members) {
    const PromptJson* inputs = node.get("inputs");
    if (!inputs || !inputs->is_object()) continue;
    for (auto [name, list] : {std::pair{"positive", &positive}, std::pair{"negative", &negative}}) {
      const PromptJson* link = inputs->get(name);
      if (!link || link->kind != PromptJson::Kind::array || link->items.empty()) continue;
      const PromptJson& first = link->items.front();
      if (first.kind != PromptJson::Kind::string) continue;
      auto it = texts.find(first.text);
      if (it == texts.end()) continue;
      list->push_back(it->second);
      // Set only when a link really led to a text, so unusable links still allow the fallback
      // below.
      linked = true;
    }
  }
  // Without a usable link nothing tells positive from negative, so all encoder texts count as
  // positive.
  if (!linked)
    for (const auto& [id, t] : texts) positive.push_back(t);
  sort_unique(positive);
  sort_unique(negative);
  // No encoder text at all: the object may be plain settings rather than a graph.
  if (positive.empty() && negative.empty()) return prompt_parameters(*graph);

  std::vector<std::string> lines;
  // A blank line separates the texts within one block, and a single line break separates the two
  // blocks.
  if (!positive.empty()) lines.push_back("Prompt:\n" + join_lines(positive, "\n\n"));
  if (!negative.empty()) lines.push_back("Negative prompt:\n" + join_lines(negative, "\n\n"));
  return push_prompt_part(join_lines(lines, "\n"));
}

}  // namespace vyx::ai_png
