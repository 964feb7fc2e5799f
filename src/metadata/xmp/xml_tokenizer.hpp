// A pull tokenizer over UTF-8 XML bytes, the one every XMP reader and the sidecar editor share.
// It yields markup events with their byte offsets (an element's end event carries all four
// offsets of the element, which the sidecar editor needs to splice text), checks that end tags
// match, and leaves entity references in place: `xml_unescape_append` resolves them once, when
// a reader wants the text. Namespace resolution sits beside it (`NamespaceScopes`).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace vyx::xmp {

struct XmlAttribute {
  std::string_view name;       // qualified name as written
  std::string_view raw_value;  // between the quotes, entity references not resolved
  char quote = '"';
  std::size_t begin = 0;        // first byte of the name
  std::size_t end = 0;          // one past the closing quote
  std::size_t value_begin = 0;  // first byte of the raw value
};

enum class XmlEventKind {
  start,        // <a ...>
  empty,        // <a .../>
  end,          // </a>
  text,         // character data, raw
  cdata,        // <![CDATA[...]]>, its content
  comment,      // <!--...-->, its content
  pi,           // <?target content?>
  declaration,  // <?xml ...?>, its content after "xml"
  doctype,      // <!DOCTYPE ...>, its content
  eof,
};

// Element offsets: where the start tag begins and ends (one past ">"), where the end tag begins
// and where the element ends (one past its final ">"). For an empty element the last three are
// equal; a start event knows only the first two (the others are npos).
struct ElementSpan {
  std::size_t start_tag_begin = 0;
  std::size_t start_tag_end = 0;
  std::size_t end_tag_begin = std::string_view::npos;
  std::size_t element_end = std::string_view::npos;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::eof;
  std::string_view name;     // element qualified name; processing-instruction target
  std::string_view content;  // raw text, CDATA, comment, PI content, declaration, doctype
  std::size_t begin = 0;     // the event's bytes in the input
  std::size_t end = 0;
  ElementSpan element;       // for start, empty and end events
  // An end event with no open element (the caller decides what that means).
  bool unmatched_end = false;
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view input);

  // The next event; errors name the fault and its byte offset.
  Result<XmlEvent> next();
  // The attributes of the last start or empty event, in document order.
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // Elements open after the last event.
  std::size_t depth() const { return open_.size(); }
  std::string_view input() const { return in_; }

 private:
  struct Open {
    std::string_view name;
    std::size_t start_tag_begin;
    std::size_t start_tag_end;
  };
  Result<XmlEvent> markup();
  Result<XmlEvent> start_tag(std::size_t lt);
  Result<XmlEvent> end_tag(std::size_t lt);
  Result<XmlEvent> bang(std::size_t lt);
  Result<XmlEvent> question(std::size_t lt);
  Result<std::string_view> read_name(std::size_t& pos, std::string_view what);
  std::unexpected<Error> error(std::string_view what, std::size_t at) const;

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<XmlAttribute> attributes_;
  std::vector<Open> open_;
};

// Appends `raw` with the five predefined entities and numeric character references resolved;
// anything else after "&" is an error. `offset` is the byte offset of `raw` in the document,
// for the error text.
Status xml_unescape_append(std::string_view raw, std::size_t offset, std::string& out);
Result<std::string> xml_unescape(std::string_view raw, std::size_t offset = 0);

// The prefix and local part of a qualified name ("dc:title" -> "dc", "title").
std::string_view xml_prefix(std::string_view qname);
std::string_view xml_local_name(std::string_view qname);

// Namespace scopes: only `xml` and `xmlns` are bound in advance. `open` takes the attributes of
// a start or empty element and binds what they declare (values resolved); `close` undoes the
// innermost `open`. A prefix bound to the empty text counts as unbound.
class NamespaceScopes {
 public:
  NamespaceScopes();
  Status open(const std::vector<XmlAttribute>& attributes);
  void close();
  // The namespace a prefix stands for ("" is the default namespace); none when unbound.
  std::optional<std::string_view> resolve(std::string_view prefix) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::string>> bound_;
  std::vector<std::vector<std::string_view>> frames_;
};

inline bool is_namespace_declaration(std::string_view name) {
  return name == "xmlns" || name.starts_with("xmlns:");
}

}  // namespace vyx::xmp
