// The XML pull tokenizer: markup is found with memchr, names and attribute syntax are checked
// as the tags are read, and an end tag must repeat the name of the innermost open element.
#include "metadata/xmp/xml_tokenizer.hpp"

#include <cstring>
#include <unordered_set>

#include "metadata/xmp/utf8.hpp"

namespace vyx::xmp {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Just the four characters the XML grammar counts as white space; the C library's isspace accepts
// more and depends on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up counts as a name character, so names in other scripts pass without being
// decoded. Whether those bytes form valid UTF-8 is not checked here.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A character XML allows in a document.
bool is_xml_char(std::uint32_t cp) {
  // The gaps leave out NUL and most control characters, the surrogates 0xD800 to 0xDFFF, and
  // 0xFFFE and 0xFFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view input) : in_(input) {
  // A byte order mark is skipped but not cut off, so all reported offsets still count from the
  // first byte of the input.
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::unexpected<Error> XmlTokenizer::error(std::string_view what, std::size_t at) const {
  return failf("{} at byte {}", what, at);
}

Result<XmlEvent> XmlTokenizer::next() {
  // pos_ stays put here, so later calls return eof again. Elements still open are not an error at
  // this level; a caller that cares must look at depth().
  if (pos_ >= in_.size()) {
    XmlEvent e;
    e.kind = XmlEventKind::eof;
    e.begin = e.end = in_.size();
    return e;
  }
  if (in_[pos_] == '<') return markup();
  // The current byte is not '<', so a text event holds at least one byte. It runs to the next '<'
  // or, with none left, to the end of the input.
  const void* lt = std::memchr(in_.data() + pos_, '<', in_.size() - pos_);
  std::size_t stop = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - in_.data()) : in_.size();
  XmlEvent e;
  e.kind = XmlEventKind::text;
  e.begin = pos_;
  e.end = stop;
  e.content = in_.substr(pos_, stop - pos_);
  pos_ = stop;
  return e;
}

// Chooses the reader from the byte after '<'. Each reader works on its own position and moves pos_
// only on success, so calling next() again after an error meets the same markup and fails the same
// way.
Result<XmlEvent> XmlTokenizer::markup() {
  std::size_t lt = pos_;
  if (lt + 1 >= in_.size()) return error("Unexpected end of input in markup", lt);
  char c = in_[lt + 1];
  if (c == '/') return end_tag(lt);
  if (c == '!') return bang(lt);
  if (c == '?') return question(lt);
  return start_tag(lt);
}

// Moves the caller's `pos` to the first byte after the name. The returned view points into the
// input, as do the other views in events and attributes.
Result<std::string_view> XmlTokenizer::read_name(std::size_t& pos, std::string_view what) {
  std::size_t b = pos;
  if (pos >= in_.size()) return error(fmt::format("Unexpected end of input in {}", what), pos);
  if (!is_name_start(static_cast<unsigned char>(in_[pos])))
    return error(fmt::format("Invalid character in {}", what), pos);
  ++pos;
  while (pos < in_.size() && is_name_char(static_cast<unsigned char>(in_[pos]))) ++pos;
  return in_.substr(b, pos - b);
}

Result<XmlEvent> XmlTokenizer::start_tag(std::size_t lt) {
  std::size_t p = lt + 1;
  VYX_TRY(std::string_view name, read_name(p, "element name"));
  // The vector is reused, so the attributes of one tag are gone once the next start or empty tag
  // is read.
  attributes_.clear();
  std::unordered_set<std::string_view> seen;  // used once an element has many attributes
  const std::size_t n = in_.size();
  for (;;) {
    // White space is required before each attribute but not before the closing '>' or "/>": `<a
    // b="1"/>` is accepted, `<a b="1"c="2">` fails at the c.
    bool had_space = false;
    while (p < n && is_space(in_[p])) {
      ++p;
      had_space = true;
    }
    if (p >= n) return error("Unexpected end of input in start tag", lt);
    char c = in_[p];
    if (c == '>' || c == '/') {
      bool empty = c == '/';
      if (empty && (p + 1 >= n || in_[p + 1] != '>')) return error("Expected '>' after '/'", p);
      // For `<a/>` at offset 0, p is 2 at the slash and tag_end is 4; for `<a>` p is 2 and tag_end
      // is 3.
      std::size_t tag_end = p + (empty ? 2 : 1);
      XmlEvent e;
      e.kind = empty ? XmlEventKind::empty : XmlEventKind::start;
      e.name = name;
      e.begin = lt;
      e.end = tag_end;
      e.element.start_tag_begin = lt;
      e.element.start_tag_end = tag_end;
      if (empty) {
        // No end event follows an empty element, so its span is completed here and it never enters
        // open_.
        e.element.end_tag_begin = tag_end;
        e.element.element_end = tag_end;
      } else {
        open_.push_back(Open{name, lt, tag_end});
      }
      pos_ = tag_end;
      return e;
    }
    if (!had_space) return error("Expected white space before attribute", p);
    XmlAttribute a;
    a.begin = p;
    VYX_TRY(a.name, read_name(p, "attribute name"));
    while (p < n && is_space(in_[p])) ++p;
    if (p >= n || in_[p] != '=') return error("Expected '=' after attribute name", p);
    ++p;
    while (p < n && is_space(in_[p])) ++p;
    if (p >= n || (in_[p] != '"' && in_[p] != '\'')) return error("Expected a quoted attribute value", p);
    a.quote = in_[p];
    // For `<e a="x">` at offset 0: begin is 3, the opening quote is at 5, value_begin is 6, the
    // closing quote is at 7 and end is 8.
    a.value_begin = ++p;
    // Only the quote character that opened the value can close it, so the other kind may appear
    // inside.
    const void* q = std::memchr(in_.data() + p, a.quote, n - p);
    if (!q) return error("Unterminated attribute value", a.value_begin - 1);
    std::size_t qe = static_cast<std::size_t>(static_cast<const char*>(q) - in_.data());
    a.raw_value = in_.substr(p, qe - p);
    // XML forbids a raw '<' in a value even though it is quoted; it has to be written as a
    // reference, which is still unresolved at this point.
    if (a.raw_value.find('<') != std::string_view::npos)
      return error("'<' is not allowed in an attribute value", p + a.raw_value.find('<'));
    p = qe + 1;
    a.end = p;
    // Attribute names must be unique within a tag.
    if (attributes_.size() < 16) {
      for (const auto& o : attributes_)
        if (o.name == a.name) return error(fmt::format("Duplicate attribute {}", a.name), a.begin);
    } else {
      // Up to 16 attributes are compared one by one without filling the set. The 17th finds `seen`
      // empty, loads the 16 earlier names and then adds its own; from there each check is one hash
      // lookup, so a tag with thousands of attributes does not cost quadratic time.
      if (seen.empty())
        for (const auto& o : attributes_) seen.insert(o.name);
      if (!seen.insert(a.name).second) return error(fmt::format("Duplicate attribute {}", a.name), a.begin);
    }
    attributes_.push_back(a);
  }
}

Result<XmlEvent> XmlTokenizer::end_tag(std::size_t lt) {
  std::size_t p = lt + 2;
  VYX_TRY(std::string_view name, read_name(p, "end tag name"));
  while (p < in_.size() && is_space(in_[p])) ++p;
  if (p >= in_.size() || in_[p] != '>') return error("Expected '>' in end tag", p);
  ++p;
  XmlEvent e;
  e.kind = XmlEventKind::end;
  e.name = name;
  e.begin = lt;
  e.end = p;
  if (open_.empty()) {
    // Reported as an event, not an error, and with the default element span, since there is no
    // start tag to take offsets from.
    e.unmatched_end = true;
  } else {
    const Open& o = open_.back();
    if (o.name != name)
      return error(fmt::format("Mismatched end tag: expected </{}>, found </{}>", o.name, name), lt);
    // `o` refers into open_, so its offsets must be copied before the pop.
    e.element = ElementSpan{o.start_tag_begin, o.start_tag_end, lt, p};
    open_.pop_back();
  }
  pos_ = p;
  return e;
}

Result<XmlEvent> XmlTokenizer::bang(std::size_t lt) {
  std::string_view rest = in_.substr(lt);
  XmlEvent e;
  e.begin = lt;
  if (rest.starts_with("<!--")) {
    // The search starts after the four opening bytes, so `<!-->` does not close itself. For
    // `<!--a-->` at offset 0, close is 5, the content is one byte and the end is 8.
    std::size_t close = in_.find("-->", lt + 4);
    if (close == std::string_view::npos) return error("Unterminated comment", lt);
    e.kind = XmlEventKind::comment;
    e.content = in_.substr(lt + 4, close - lt - 4);
    e.end = close + 3;
  } else if (rest.starts_with("<![CDATA[")) {
    // Nothing but "]]>" ends the section; '<' and '&' inside are plain content.
    std::size_t close = in_.find("]]>", lt + 9);
    if (close == std::string_view::npos) return error("Unterminated CDATA section", lt);
    e.kind = XmlEventKind::cdata;
    e.content = in_.substr(lt + 9, close - lt - 9);
    e.end = close + 3;
  } else if (rest.starts_with("<!DOCTYPE")) {
    // Up to the ">" that closes the declaration: quoted texts and an internal subset in
    // brackets may hold ">" of their own.
    std::size_t p = lt + 9;
    int brackets = 0;
    char quote = 0;
    for (; p < in_.size(); ++p) {
      char c = in_[p];
      // Inside quotes only the matching quote matters, so brackets and '>' there do not count. In
      // `<!DOCTYPE a [<!ENTITY b ">">]>` the declaration ends at the last '>', where the bracket
      // count is back to 0.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (p >= in_.size()) return error("Unterminated document type declaration", lt);
    e.kind = XmlEventKind::doctype;
    e.content = in_.substr(lt + 9, p - lt - 9);
    e.end = p + 1;
  } else {
    return error("Invalid markup after '<!'", lt);
  }
  pos_ = e.end;
  return e;
}

Result<XmlEvent> XmlTokenizer::question(std::size_t lt) {
  std::size_t p = lt + 2;
  VYX_TRY(std::string_view target, read_name(p, "processing instruction target"));
  std::size_t close = in_.find("?>", p);
  if (close == std::string_view::npos) return error("Unterminated processing instruction", lt);
  // With close equal to p there is no content, as in `<?a?>`, and no space is needed. Otherwise
  // the name must be followed by white space.
  if (close > p && !is_space(in_[p])) return error("Expected white space after processing instruction target", p);
  XmlEvent e;
  // The match is exact, so `<?xml-stylesheet ...?>` is an ordinary processing instruction.
  e.kind = target == "xml" ? XmlEventKind::declaration : XmlEventKind::pi;
  e.name = target;
  // White space before the content is dropped; any before "?>" is kept.
  std::size_t cb = p;
  while (cb < close && is_space(in_[cb])) ++cb;
  e.content = in_.substr(cb, close - cb);
  e.begin = lt;
  e.end = close + 2;
  pos_ = e.end;
  return e;
}

// Copies the stretches between references and resolves each reference once. On failure `out` keeps
// what was appended before the bad reference.
Status xml_unescape_append(std::string_view raw, std::size_t offset, std::string& out) {
  std::size_t i = 0;
  for (;;) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return ok();
    }
    out.append(raw.substr(i, amp - i));
    std::size_t semi = raw.find(';', amp + 1);
    // At most 11 bytes may stand between '&' and ';', enough for `#x0010FFFF`. A bare '&' in long
    // text is thus reported at its own position and not paired with a distant semicolon.
    if (semi == std::string_view::npos || semi - amp > 12)
      return failf("Unterminated entity reference at byte {}", offset + amp);
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "amp") out.push_back('&');
    else if (ent == "apos") out.push_back('\'');
    else if (ent == "quot") out.push_back('"');
    else if (ent.size() >= 2 && ent[0] == '#') {
      // Only a lower-case x marks hexadecimal; in `&#X41;` the X is taken as a bad decimal digit.
      // `&#x;` fails because no digits remain.
      bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool good = !digits.empty();
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else { good = false; break; }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Checking after each digit keeps cp at or below 0x10FFFF before the next multiplication,
        // so the 32-bit value cannot wrap round to an allowed character.
        if (cp > 0x10FFFF) { good = false; break; }
      }
      // References to forbidden characters, such as `&#0;` or `&#xD800;`, are refused even though
      // the number itself is well formed.
      if (!good || !is_xml_char(cp))
        return failf("Invalid character reference &{}; at byte {}", ent, offset + amp);
      append_utf8(cp, out);
    } else {
      return failf("Unknown entity reference &{}; at byte {}", ent, offset + amp);
    }
    // Scanning resumes after the semicolon, so output is never read again: `&amp;lt;` becomes
    // `&lt;`, not '<'.
    i = semi + 1;
  }
}

Result<std::string> xml_unescape(std::string_view raw, std::size_t offset) {
  std::string out;
  // A reference is always longer than the character it stands for, so this capacity is enough.
  out.reserve(raw.size());
  VYX_TRY_STATUS(xml_unescape_append(raw, offset, out));
  return out;
}

// Both helpers split at the first colon: "a:b:c" gives "a" and "b:c".
std::string_view xml_prefix(std::string_view qname) {
  std::size_t c = qname.find(':');
  return c == std::string_view::npos ? std::string_view{} : qname.substr(0, c);
}

std::string_view xml_local_name(std::string_view qname) {
  std::size_t c = qname.find(':');
  return c == std::string_view::npos ? qname : qname.substr(c + 1);
}

NamespaceScopes::NamespaceScopes() {
  // No frame records these two bindings, so `close` never removes them.
  bound_["xml"].emplace_back(kXmlNamespace);
  bound_["xmlns"].emplace_back(kXmlnsNamespace);
}

Status NamespaceScopes::open(const std::vector<XmlAttribute>& attributes) {
  // A frame is added even when the element declares nothing, so that each `close` matches one
  // `open`.
  auto& frame = frames_.emplace_back();
  for (const auto& a : attributes) {
    if (!is_namespace_declaration(a.name)) continue;
    // "xmlns:dc" gives "dc"; plain "xmlns" gives the empty prefix, which holds the default
    // namespace.
    std::string_view prefix = a.name.size() > 5 ? a.name.substr(6) : std::string_view{};
    VYX_TRY(std::string uri, xml_unescape(a.raw_value, a.value_begin));
    // Inner bindings are stacked on outer ones. The map key is a view of the attribute's name, so
    // the document text must outlive this object.
    bound_[prefix].push_back(std::move(uri));
    frame.push_back(prefix);
  }
  return ok();
}

void NamespaceScopes::close() {
  if (frames_.empty()) return;
  for (std::string_view p : frames_.back()) {
    auto it = bound_.find(p);
    // Popping brings back the binding of the enclosing element. The map entry stays even when its
    // list becomes empty, which is why `resolve` tests for that.
    if (it != bound_.end() && !it->second.empty()) it->second.pop_back();
  }
  frames_.pop_back();
}

std::optional<std::string_view> NamespaceScopes::resolve(std::string_view prefix) const {
  auto it = bound_.find(prefix);
  // An empty innermost binding hides outer ones: after `xmlns=""` unprefixed names have no
  // namespace again. The returned view points at the stored URI, so copy it before the next `open`
  // or `close`.
  if (it == bound_.end() || it->second.empty() || it->second.back().empty()) {
    if (prefix.empty()) return std::string_view{};  // no default namespace
    return std::nullopt;
  }
  return std::string_view(it->second.back());
}

}  // namespace vyx::xmp
