// parse_xmp: the tokenizer's events built into the node tree, with every limit counted while
// the events arrive so that a hostile packet stops as soon as it crosses one.
#include "metadata/xmp/xml_tokenizer.hpp"
#include "metadata/xmp/xmp_node.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp {
namespace {

// Keeps the open elements on stack_, with the document node at the bottom and the innermost
// element on top. An element is moved into its parent when it ends, which keeps children in
// document order. The scopes open and close in step with the stack. A Builder serves one run,
// since the finished tree is moved out of it.
class Builder {
 public:
  explicit Builder(std::string_view text) : tok_(text) { stack_.emplace_back(); }

  Result<XmpNode> run() {
    for (;;) {
      VYX_TRY(XmlEvent e, tok_.next());
      switch (e.kind) {
        case XmlEventKind::start:
        case XmlEventKind::empty:
          VYX_TRY_STATUS(element(e));
          break;
        case XmlEventKind::end:
          // The tokenizer passes an end tag with no open element as an event, so it is refused
          // here, before the document node could be popped.
          if (stack_.size() < 2) return fail("Unexpected XML closing tag");
          scopes_.close();
          {
            // Taken off the stack first, because its parent becomes the top only after the pop.
            XmpNode done = std::move(stack_.back());
            stack_.pop_back();
            stack_.back().children.push_back(std::move(done));
          }
          break;
        case XmlEventKind::text:
          VYX_TRY_STATUS(text(e));
          break;
        case XmlEventKind::cdata:
          VYX_TRY_STATUS(utf8(e.content, e.begin));
          VYX_TRY_STATUS(add_text(e.content.size()));
          // CDATA is appended as it stands, with no references resolved, and joins the text around
          // it: `a<![CDATA[&]]>b` yields "a&b".
          stack_.back().text.append(e.content);
          break;
        case XmlEventKind::doctype:
          return fail("DTD is not supported in XMP");
        case XmlEventKind::comment:
        case XmlEventKind::pi:
        case XmlEventKind::declaration:
          break;
        case XmlEventKind::eof:
          // An unclosed element leaves more than one node on the stack; an empty input or a second
          // root gives the document a child count other than one.
          if (stack_.size() != 1 || stack_.front().children.size() != 1)
            return fail("Incomplete XML document or multiple roots");
          return std::move(stack_.front());
      }
    }
  }

 private:
  Status add_text(std::size_t n) {
    // Names and namespace URIs count too, since a short prefix can stand for a long URI: 40,000
    // elements of a few bytes each with a 1,000-byte URI would need 40 MB.
    expanded_ += n;
    if (expanded_ > kMaxXmpExpandedText) return fail("XMP expanded text limit exceeded");
    return ok();
  }

  static Status utf8(std::string_view s, std::size_t at) {
    if (!utils::is_valid_utf8(s)) return failf("Invalid UTF-8 at byte {}", at);
    return ok();
  }

  Result<std::string> resolve(std::string_view qname) {
    std::string_view prefix = xml_prefix(qname);
    auto ns = scopes_.resolve(prefix);
    if (!ns) return failf("Unbound XML prefix: {}", utils::utf8_lossy(prefix));
    if (!utils::is_valid_utf8(*ns)) return fail("Invalid UTF-8 in namespace URI");
    return std::string(*ns);
  }

  Status element(const XmlEvent& e) {
    // The document node is counted in the size, so the root sees 1 and an element at depth 64 sees
    // 64 and passes; depth 65 is refused.
    if (stack_.size() > kMaxXmpDepth) return fail("XMP nesting depth limit exceeded");
    if (++nodes_ > kMaxXmpNodes) return fail("XMP node limit exceeded");
    const auto& attrs = tok_.attributes();
    // Must come before any name is resolved: declarations apply to the element's own name and to
    // all its attributes, whatever their order.
    VYX_TRY_STATUS(scopes_.open(attrs));
    XmpNode node;
    VYX_TRY(node.ns, resolve(e.name));
    node.name = utils::utf8_lossy(xml_local_name(e.name));
    VYX_TRY_STATUS(add_text(node.ns.size() + node.name.size()));
    for (const auto& a : attrs) {
      // Namespace declarations use up the node limit as well, though they make no node. The
      // 100,000th node is accepted and the next refused, as for elements.
      if (nodes_ >= kMaxXmpNodes) return fail("XMP node limit exceeded");
      ++nodes_;
      if (is_namespace_declaration(a.name)) continue;
      XmpNode attr;
      // An unprefixed attribute has no namespace, whatever the default namespace is.
      if (!xml_prefix(a.name).empty()) {
        VYX_TRY(attr.ns, resolve(a.name));
      }
      attr.name = utils::utf8_lossy(xml_local_name(a.name));
      VYX_TRY_STATUS(xml_unescape_append(a.raw_value, a.value_begin, attr.text));
      VYX_TRY_STATUS(utf8(attr.text, a.value_begin));
      VYX_TRY_STATUS(add_text(attr.ns.size() + attr.name.size() + attr.text.size()));
      // Compared by URI; the prefix `xml` is bound in advance, so `xml:lang` needs no declaration.
      if (attr.ns == kXmlNs && attr.name == "lang") node.lang = attr.text;
      node.attributes.push_back(std::move(attr));
    }
    if (e.kind == XmlEventKind::start) {
      stack_.push_back(std::move(node));
    } else {
      // An empty element gets no end event, so its scope closes here and it goes straight to its
      // parent.
      scopes_.close();
      stack_.back().children.push_back(std::move(node));
    }
    return ok();
  }

  Status text(const XmlEvent& e) {
    std::string& into = stack_.back().text;
    // Text may arrive in several pieces around children and comments, so only the part added now
    // is checked and counted.
    std::size_t before = into.size();
    VYX_TRY_STATUS(xml_unescape_append(e.content, e.begin, into));
    std::string_view added(into.data() + before, into.size() - before);
    VYX_TRY_STATUS(utf8(added, e.begin));
    if (stack_.size() == 1 && !utils::trim(added).empty()) return fail("Text outside XML root");
    return add_text(added.size());
  }

  XmlTokenizer tok_;
  NamespaceScopes scopes_;
  std::vector<XmpNode> stack_;
  std::size_t nodes_ = 0;
  std::size_t expanded_ = 0;
};

}  // namespace

Result<XmpNode> parse_xmp(std::string_view text) {
  // Checked before any work. The tree owns its strings, so the input may be released once this
  // returns.
  if (text.size() > kMaxXmpBytes) return fail("XMP exceeds 16 MiB size limit");
  return Builder(text).run();
}

}  // namespace vyx::xmp
