// Read-only queries over a parsed packet: the unnamed Descriptions' properties, a property's
// text and its list items. Names are compared by namespace URI and local name, never prefix.
#include "metadata/xmp/xmp_node.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp {
namespace {

// A Description describes the resource itself unless it names another one.
bool qualifies(const XmpNode& d) {
  // A missing or empty rdf:about qualifies; `rdf:about="uuid:1"` or any rdf:nodeID does not.
  for (const auto& a : d.attributes) {
    if (a.is_rdf("nodeID")) return false;
    if (a.is_rdf("about") && !a.text.empty()) return false;
  }
  return true;
}

void take(const XmpNode& d, std::vector<const XmpNode*>& out) {
  // The pointers lead into the tree and last only while it does. Attributes are not filtered, so
  // an empty rdf:about appears among the properties.
  for (const auto& a : d.attributes) out.push_back(&a);
  for (const auto& c : d.children) out.push_back(&c);
}

}  // namespace

void find_rdf_description(const XmpNode& node, std::vector<const XmpNode*>& properties) {
  // A packet may have a bare Description as its root, without rdf:RDF. This form is accepted only
  // directly under the document node.
  if (node.name.empty() && node.ns.empty() && node.children.size() == 1 &&
      node.children[0].is_rdf("Description")) {
    if (qualifies(node.children[0])) take(node.children[0], properties);
    return;
  }
  if (node.is_rdf("RDF")) {
    // Only direct children of rdf:RDF are looked at, so a Description nested in a property as its
    // value is not mistaken for a top-level one.
    for (const auto& c : node.children)
      if (c.is_rdf("Description") && qualifies(c)) take(c, properties);
    return;
  }
  for (const auto& c : node.children) find_rdf_description(c, properties);
}

std::vector<const XmpNode*> rdf_properties(const XmpNode& document) {
  std::vector<const XmpNode*> out;
  find_rdf_description(document, out);
  return out;
}

std::string xmp_node_text(const XmpNode& property) {
  for (const auto& c : property.children) {
    // The first rdf:Alt decides: if it has no rdf:li the result is empty, and the property's own
    // text is not used.
    if (!c.is_rdf("Alt")) continue;
    const XmpNode* first = nullptr;
    for (const auto& li : c.children) {
      if (!li.is_rdf("li")) continue;
      // x-default wins wherever it stands: with items "fr" and then "x-default", the second is
      // returned.
      if (li.lang && *li.lang == "x-default") return std::string(utils::trim(li.text));
      if (!first) first = &li;
    }
    return first ? std::string(utils::trim(first->text)) : std::string();
  }
  return std::string(utils::trim(property.text));
}

std::vector<std::string> xmp_container_items(const XmpNode& property) {
  std::vector<std::string> out;
  for (const auto& c : property.children) {
    if (!c.is_rdf("Seq") && !c.is_rdf("Bag") && !c.is_rdf("Alt")) continue;
    for (const auto& li : c.children) {
      if (!li.is_rdf("li")) continue;
      std::string item(utils::trim(li.text));
      // An item in "fr" with text "Bonjour" becomes "[fr] Bonjour"; items marked x-default or
      // without a language stay bare.
      if (li.lang && *li.lang != "x-default") item = "[" + *li.lang + "] " + item;
      out.push_back(std::move(item));
    }
    // Later containers are ignored, and an empty first one gives an empty list. The fallbacks
    // below give exactly one item, which may be an empty string.
    return out;
  }
  for (const auto& a : property.attributes) {
    if (a.is_rdf("resource")) {
      out.push_back(a.text);
      return out;
    }
  }
  out.push_back(xmp_node_text(property));
  return out;
}

// Unlike `xmp_container_items`, this joins all Bag and Seq children in order. The views point into
// the tree, so the property must outlive them.
std::vector<std::string_view> iter_rdf_seq_items(const XmpNode& property) {
  std::vector<std::string_view> out;
  for (const auto& c : property.children) {
    if (!c.is_rdf("Bag") && !c.is_rdf("Seq")) continue;
    for (const auto& li : c.children)
      if (li.is_rdf("li")) out.push_back(li.text);
  }
  return out;
}

// Group names are matched exactly, including case.
int xmp_group_rank(std::string_view group0) {
  if (group0 == "XMP") return 0;
  if (group0 == "IPTC") return 1;
  if (group0 == "EXIF") return 2;
  return 3;
}

int xmp_group_rank(const metadata::TagRecord& tag) { return xmp_group_rank(tag.group0); }
bool is_xmp_group(const metadata::TagRecord& tag) { return tag.group0 == "XMP"; }

}  // namespace vyx::xmp
