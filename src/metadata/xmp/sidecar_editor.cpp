// merge_xmp_sidecar: one scan of the text records every element with its four offsets and
// turns what the program owns into edits; the edits are applied in order and the result is
// parsed again before it is returned, so a malformed packet never leaves the editor.
#include "metadata/xmp/sidecar_editor.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "metadata/keywords/keywords.hpp"
#include "metadata/xmp/fields.hpp"
#include "metadata/xmp/vocabulary.hpp"
#include "metadata/xmp/xml_escape.hpp"
#include "metadata/xmp/xml_tokenizer.hpp"
#include "t_utils/text.hpp"

namespace vyx::xmp {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// An element as the scan saw it. Links to parent and children are indexes into the scan's element
// list, because that vector grows during the scan and pointers into it would go stale.
struct Element {
  std::size_t parent = kNone;
  std::string ns;
  std::string_view local;
  std::string_view qname;
  std::optional<std::string> about;
  std::optional<std::string> lang;
  ElementSpan span;
  bool self_closing = false;
  bool editable = false;  // an rdf:Description under rdf:RDF without a subject name
  bool property = false;  // a child element of an editable Description
  std::string text;       // a property's own character data, entities resolved
  std::vector<std::size_t> children;

  bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
};

// What the scan learnt about the packet's owned properties.
struct Facts {
  // Indexed by the number keyword_row returns, so it must be at least as long as
  // kKeywordProperties.
  std::array<bool, 4> keyword_present{};  // by position in the keyword property table
  bool darktable_rejected = false;
  bool pick_label = false;
  bool pick_label_two = false;
  std::vector<std::string_view> handled;  // text properties edited in place, by local name
};

bool is_language_alternative(std::string_view n, std::string_view local) {
  return n == ns::dc && (local == "description" || local == "title" || local == "rights");
}

std::optional<std::size_t> keyword_row(std::string_view n, std::string_view local) {
  for (std::size_t i = 0; i < kKeywordProperties.size(); ++i)
    if (kKeywordProperties[i].ns == n && kKeywordProperties[i].name == local) return i;
  return std::nullopt;
}

// Whether a property is one the new Description writes again; notes what the writer needs to
// know about the old values.
bool is_owned(std::string_view n, std::string_view local, std::string_view value, Facts& facts) {
  if (auto row = keyword_row(n, local)) {
    facts.keyword_present[*row] = true;
    return true;
  }
  if (n == ns::darktable && local == "rejected") facts.darktable_rejected = true;
  if (n == ns::digiKam && local == "PickLabel") {
    facts.pick_label = true;
    // Pick label values 0 and 2 both read back as unreviewed, so an old 2 is remembered and handed
    // to digikam_pick_label_value when the label is rewritten.
    facts.pick_label_two = utils::trim(value) == "2";
  }
  if (n == ns::vyx && local == "Favorite") return true;
  if (n == ns::xmp && local == "Rating") return true;
  return is_culling_property(n, local, value);
}

bool is_text_property(const MergeInputs& in, std::string_view n, std::string_view local) {
  if (n == ns::dc && local == "description") return true;
  for (const auto& t : in.titles)
    if (t.property.ns == n && t.property.name == local) return true;
  return false;
}

// Declares the prefix on the element itself, so the result does not depend on what the surrounding
// packet binds.
void open_tag(const XmpProperty& p, std::string& out) {
  out += '<';
  out += p.prefix;
  out += ':';
  out += p.name;
  out += " xmlns:";
  out += p.prefix;
  out += "=\"";
  out += p.ns;
  out += "\">";
}

void close_tag(const XmpProperty& p, std::string& out) {
  out += "</";
  out += p.prefix;
  out += ':';
  out += p.name;
  out += '>';
}

// Adds no namespace declaration and escapes nothing: the prefix must be bound by the enclosing
// Description, and the value must be free of markup characters.
void simple(std::string_view qname, std::string_view value, std::string& out) {
  out += '<';
  out += qname;
  out += '>';
  out += value;
  out += "</";
  out += qname;
  out += '>';
}

// Repeated on inserted fragments because the packet may bind the RDF namespace to a prefix other
// than rdf.
std::string rdf_ns_attr() { return " xmlns:rdf=\"" + std::string(ns::rdf) + "\""; }

// The rdf:Alt of a language alternative with its one x-default item.
std::string alt_text(std::string_view value) {
  std::string out = "<rdf:Alt" + rdf_ns_attr() + "><rdf:li xml:lang=\"x-default\">";
  xml_escape_append(value, out);
  out += "</rdf:li></rdf:Alt>";
  return out;
}

std::string x_default_item(std::string_view value) {
  std::string out = "<rdf:li" + rdf_ns_attr() + " xml:lang=\"x-default\">";
  xml_escape_append(value, out);
  out += "</rdf:li>";
  return out;
}

// Walks the packet once, keeping stack_ and scopes_ in step: a start tag adds one level to both
// and its end tag removes them. Elements are stored in document order, so a parent has a lower
// index than its children. Edits to Description attributes are recorded during the walk; edits to
// child elements wait until it is over.
class Scan {
 public:
  Scan(std::string_view text, const MergeInputs& in) : text_(text), in_(in), tok_(text) {}

  Status run() {
    for (;;) {
      VYX_TRY(XmlEvent ev, tok_.next());
      switch (ev.kind) {
        case XmlEventKind::start:
        case XmlEventKind::empty: VYX_TRY_STATUS(element(ev)); break;
        case XmlEventKind::end: VYX_TRY_STATUS(end(ev)); break;
        case XmlEventKind::text:
          // Only character data directly inside a property is kept: when a property holds an
          // rdf:li, the item's text is skipped because the item is then on top of the stack.
          if (collecting()) VYX_TRY_STATUS(xml_unescape_append(ev.content, ev.begin, elements_[stack_.back()].text));
          break;
        case XmlEventKind::cdata:
          if (collecting()) elements_[stack_.back()].text += ev.content;
          break;
        case XmlEventKind::pi:
          if (ev.name == "xpacket") VYX_TRY_STATUS(packet_instruction(ev.content));
          break;
        case XmlEventKind::eof:
          if (!stack_.empty()) return fail("Unexpected end of input inside an element");
          return ok();
        default: break;
      }
    }
  }

  std::vector<Element>& elements() { return elements_; }
  std::vector<XmpEdit>& edits() { return edits_; }
  Facts& facts() { return facts_; }

 private:
  bool collecting() const { return !stack_.empty() && elements_[stack_.back()].property; }

  Result<std::string> resolve(std::string_view qname) {
    auto uri = scopes_.resolve(xml_prefix(qname));
    if (!uri) return fail(std::string(kUnboundNamespace));
    return std::string(*uri);
  }

  Status element(const XmlEvent& ev) {
    const auto& attrs = tok_.attributes();
    // Opened before any name is resolved, since declarations on a tag apply to that tag's own name
    // and attributes.
    VYX_TRY_STATUS(scopes_.open(attrs));
    Element e;
    e.parent = stack_.empty() ? kNone : stack_.back();
    e.qname = ev.name;
    e.local = xml_local_name(ev.name);
    e.span = ev.element;
    e.self_closing = ev.kind == XmlEventKind::empty;
    VYX_TRY(e.ns, resolve(ev.name));
    // Each attribute's namespace (empty for an unprefixed one: attributes take no default).
    std::vector<std::string> attr_ns(attrs.size());
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const auto& a = attrs[i];
      if (is_namespace_declaration(a.name) || xml_prefix(a.name).empty()) continue;
      VYX_TRY(attr_ns[i], resolve(a.name));
      std::string_view local = xml_local_name(a.name);
      if (attr_ns[i] == ns::rdf && local == "about") {
        VYX_TRY(e.about, xml_unescape(a.raw_value, a.value_begin));
      }
      if (attr_ns[i] == ns::xml && local == "lang") {
        VYX_TRY(e.lang, xml_unescape(a.raw_value, a.value_begin));
      }
    }
    if (e.parent != kNone) {
      Element& parent = elements_[e.parent];
      e.property = parent.editable;
      // A missing rdf:about and an empty one are treated alike; with any other value the
      // Description is not editable and its children do not count as properties.
      e.editable = e.is(ns::rdf, "Description") && parent.is(ns::rdf, "RDF") && (!e.about || e.about->empty());
    }
    if (e.editable) VYX_TRY_STATUS(description_attributes(e, attrs, attr_ns));
    const std::size_t index = elements_.size();
    if (e.parent != kNone) elements_[e.parent].children.push_back(index);
    elements_.push_back(std::move(e));
    // A self-closing element has no end event, so its scope is closed right here.
    if (ev.kind == XmlEventKind::start) stack_.push_back(index);
    else scopes_.close();
    return ok();
  }

  // The attributes of an editable Description: owned properties and text properties in
  // attribute form are dropped (and written anew); when any was, the start tag is rebuilt with
  // the others as they stood.
  Status description_attributes(const Element& e, const std::vector<XmlAttribute>& attrs,
                                const std::vector<std::string>& attr_ns) {
    std::vector<const XmlAttribute*> kept;
    bool dropped = false, keeps_property = false;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const auto& a = attrs[i];
      std::string_view local = xml_local_name(a.name);
      if (is_namespace_declaration(a.name) || (attr_ns[i] == ns::rdf && local == "about")) {
        kept.push_back(&a);
        continue;
      }
      VYX_TRY(std::string value, xml_unescape(a.raw_value, a.value_begin));
      // A text property dropped here is not added to facts.handled, so new_description writes it
      // as an element unless an element form is also found and edited in place.
      if (is_owned(attr_ns[i], local, value, facts_) || is_text_property(in_, attr_ns[i], local)) {
        dropped = true;
        continue;
      }
      kept.push_back(&a);
      keeps_property = true;
    }
    if (!dropped) return ok();
    // With only declarations and rdf:about left and no content, the element would say nothing, so
    // it is removed whole. One with an end tag is kept, because its children may still hold
    // properties.
    if (e.self_closing && !keeps_property) {
      edits_.push_back({e.span.start_tag_begin, e.span.element_end, {}});
      return ok();
    }
    // Values go back in raw form, so entities are not escaped twice: the attributes rdf:about=""
    // xmp:Rating="3" aux:Lens='A' become rdf:about="" aux:Lens='A'.
    std::string tag = "<" + std::string(e.qname);
    for (const XmlAttribute* a : kept) {
      // Each kept attribute keeps its own quote: a single-quoted value may hold '"'.
      tag += ' ';
      tag += a->name;
      tag += '=';
      tag += a->quote;
      tag += a->raw_value;
      tag += a->quote;
    }
    tag += e.self_closing ? "/>" : ">";
    edits_.push_back({e.span.start_tag_begin, e.span.start_tag_end, std::move(tag)});
    return ok();
  }

  Status end(const XmlEvent& ev) {
    if (ev.unmatched_end || stack_.empty()) return fail(std::string(kUnexpectedClosingTag));
    // Replaces the span taken from the start event, which came before the end tag was reached;
    // later edits rely on these end offsets.
    elements_[stack_.back()].span = ev.element;
    stack_.pop_back();
    scopes_.close();
    return ok();
  }

  // <?xpacket begin=... id=... end='r'?>: a packet its writer marked read-only stays as it is.
  Status packet_instruction(std::string_view content) {
    if (!utils::is_valid_utf8(content)) return fail("invalid utf-8 sequence in xpacket instruction");
    // The instruction's content looks like attributes but is not an element by itself; wrapped in
    // a made-up one, the tokenizer can split it. With end='r' the merge fails, with end='w' or no
    // end it goes on.
    std::string element = "<packet " + std::string(content) + "/>";
    XmlTokenizer t(element);
    VYX_TRY(XmlEvent ev, t.next());
    if (ev.kind != XmlEventKind::empty) return fail("Malformed xpacket instruction");
    for (const auto& a : t.attributes())
      if (a.name == "end" && a.raw_value == "r") return fail(std::string(kPacketReadOnly));
    return ok();
  }

  std::string_view text_;
  const MergeInputs& in_;
  XmlTokenizer tok_;
  NamespaceScopes scopes_;
  std::vector<std::size_t> stack_;
  std::vector<Element> elements_;
  std::vector<XmpEdit> edits_;
  Facts facts_;
};

bool handled(const Facts& f, std::string_view local) {
  return std::find(f.handled.begin(), f.handled.end(), local) != f.handled.end();
}

// Step 5: the element-form properties of the editable Descriptions.
Status edit_properties(const MergeInputs& in, std::vector<Element>& els, std::vector<XmpEdit>& edits, Facts& facts) {
  // Runs after the scan because an element's text, children and end offsets are complete only once
  // it has closed. A property is either removed, replaced whole or edited inside, which keeps its
  // edits from overlapping.
  for (const Element& e : els) {
    if (!e.property) continue;
    const ElementSpan& s = e.span;
    if (is_owned(e.ns, e.local, e.text, facts)) {
      edits.push_back({s.start_tag_begin, s.element_end, {}});
      continue;
    }
    if (!is_text_property(in, e.ns, e.local)) continue;
    // A second element of the same name, say dc:title in two Descriptions, stops the merge, as it
    // would be unclear which copy should take the value.
    if (handled(facts, e.local)) return fail(std::string(kMultipleEditable));
    facts.handled.push_back(e.local);
    std::string value = in.comments;
    XmpProperty property{e.ns, namespace_prefix(e.ns), e.local};
    for (const auto& t : in.titles)
      if (t.property.ns == e.ns && t.property.name == e.local) {
        value = t.value;
        property = t.property;
      }
    if (!is_language_alternative(e.ns, e.local)) {
      edits.push_back({s.start_tag_begin, s.element_end, write_xmp_alt_or_seq(property, value)});
      continue;
    }
    std::vector<std::size_t> alts;
    for (std::size_t c : e.children)
      if (els[c].is(ns::rdf, "Alt")) alts.push_back(c);
    // With a single rdf:Alt the other languages survive: x-default items are removed and one new
    // item is inserted before the end tag. An Alt holding x-default and fr ends up with fr and the
    // new x-default.
    if (alts.size() == 1) {
      const Element& alt = els[alts[0]];
      // A self-closing Alt has no end tag to insert before, so it is replaced.
      if (alt.self_closing) {
        edits.push_back({alt.span.start_tag_begin, alt.span.element_end, alt_text(value)});
        continue;
      }
      for (std::size_t c : alt.children) {
        const Element& li = els[c];
        if (li.is(ns::rdf, "li") && li.lang && *li.lang == "x-default")
          edits.push_back({li.span.start_tag_begin, li.span.element_end, {}});
      }
      edits.push_back({alt.span.end_tag_begin, alt.span.end_tag_begin, x_default_item(value)});
      continue;
    }
    // Several Alts, or child elements other than an Alt, are refused; a property holding only text
    // or nothing is rewritten as an Alt.
    if (!alts.empty() || !e.children.empty()) return fail(std::string(kUnsupportedStructure));
    edits.push_back({s.start_tag_begin, s.element_end, write_xmp_alt_or_seq(property, value)});
  }
  return ok();
}

// Steps 6 and 7: the Description that carries the library's values.
std::string new_description(const MergeInputs& in, const Facts& facts) {
  // Needs the facts from both the scan and edit_properties: they say which optional properties the
  // packet had and which texts were already edited in place.
  std::string p;
  open_tag({ns::vyx, "vyx", "Favorite"}, p);
  p += xmp_favorite_value(in.favorite);
  close_tag({ns::vyx, "vyx", "Favorite"}, p);
  simple("xmp:Rating", xmp_rating_value(in.rating), p);
  simple("xmpDM:pick", xmp_pick_value(in.culling), p);
  if (auto good = xmp_good_value(in.culling)) simple("xmpDM:good", *good, p);
  // This and the pick label are written only when the packet had them, while the favourite, the
  // rating and xmpDM:pick are written regardless.
  if (facts.darktable_rejected) simple("darktable:rejected", darktable_rejected_value(in.culling), p);
  if (facts.pick_label) {
    const XmpProperty label{ns::digiKam, "digiKam", "PickLabel"};
    open_tag(label, p);
    p += digikam_pick_label_value(in.culling, facts.pick_label_two ? std::optional<std::string_view>("2") : std::nullopt);
    close_tag(label, p);
  }
  for (std::size_t row = 0; row < kKeywordProperties.size(); ++row) {
    const KeywordProperty& k = kKeywordProperties[row];
    const bool present = facts.keyword_present[row];
    std::vector<std::string> items;
    // Row 0 is written even with no subjects. Row 1 is written when there are paths or, if the
    // packet had it, even without any. Later rows only replace what the packet already had.
    if (row == 0) {
      items = in.subjects;
    } else if (row == 1) {
      if (in.paths.empty() && !present) continue;
      items = in.paths;
    } else if (!present) {
      continue;
    } else if (row == 2) {
      // "Places|France|Paris" becomes "Places/France/Paris". A path that already contains a slash,
      // such as "Ratio|16/9", is left out, because its slash would read as another level.
      for (const auto& path : in.paths)
        if (path.find('/') == std::string::npos) {
          std::string slashed = path;
          std::replace(slashed.begin(), slashed.end(), '|', '/');
          items.push_back(std::move(slashed));
        }
    }
    const XmpProperty property{k.ns, namespace_prefix(k.ns), k.name};
    open_tag(property, p);
    // This property holds XML as text: the category markup is built first and then escaped as a
    // whole, so a parser of the packet sees character data and not elements.
    if (k.container.empty()) {
      std::string categories = "<Categories>";
      keywords::acdsee_categories_xml(in.paths, categories);
      categories += "</Categories>";
      xml_escape_append(categories, p);
    } else {
      p += "<rdf:";
      p += k.container;
      p += '>';
      for (const auto& item : items) p += write_rdf_li(item);
      p += "</rdf:";
      p += k.container;
      p += '>';
    }
    close_tag(property, p);
  }
  // This and the loop below cover the texts the packet lacked and those it held as attributes,
  // which the scan dropped.
  if (!handled(facts, "description")) p += write_xmp_alt_or_seq({ns::dc, "dc", "description"}, in.comments);
  for (const auto& t : in.titles)
    if (!handled(facts, t.property.name)) p += write_xmp_alt_or_seq(t.property, t.value);

  std::string d = "<rdf:Description";
  // simple() writes the literal prefixes xmp, xmpDM and darktable, and the containers use rdf, so
  // these must be bound here. The other properties bring their own declaration through open_tag.
  for (std::string_view uri : {ns::rdf, ns::xmp, ns::dc, ns::xmpDM, ns::darktable}) {
    d += " xmlns:";
    d += namespace_prefix(uri);
    d += "=\"";
    d += uri;
    d += '"';
  }
  d += " rdf:about=\"\">";
  d += p;
  d += "</rdf:Description>";
  return d;
}

// Step 8: the new Description goes at the end of rdf:RDF (a self-closing one is opened up).
Status place(std::string_view text, const Element& rdf, std::string description, std::vector<XmpEdit>& edits) {
  const ElementSpan& s = rdf.span;
  if (!rdf.self_closing) {
    edits.push_back({s.end_tag_begin, s.end_tag_begin, std::move(description)});
    return ok();
  }
  std::string_view tag = text.substr(s.start_tag_begin, s.start_tag_end - s.start_tag_begin);
  // The search starts after the opening bracket. The name is copied from the packet, so the
  // closing tag matches whatever prefix it uses: a tag named r:RDF is closed as r:RDF.
  std::size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
  if (name_end == std::string_view::npos || name_end <= 1) return fail(std::string(kInvalidRdfName));
  std::string_view qname = tag.substr(1, name_end - 1);
  std::string_view open = tag;
  if (open.ends_with('>')) open.remove_suffix(1);
  if (open.ends_with('/')) open.remove_suffix(1);
  std::string replacement(open);
  replacement += '>';
  replacement += description;
  replacement += "</";
  replacement += qname;
  replacement += '>';
  edits.push_back({s.start_tag_begin, s.element_end, std::move(replacement)});
  return ok();
}

}  // namespace

Result<MergeOutput> merge_xmp_sidecar(const MergeInputs& in) {
  VYX_TRY_STATUS(parse_xmp(in.packet));
  Scan scan(in.packet, in);
  VYX_TRY_STATUS(scan.run());
  std::vector<Element>& els = scan.elements();
  std::vector<XmpEdit>& edits = scan.edits();
  Facts& facts = scan.facts();

  const Element* rdf = nullptr;
  std::size_t rdf_count = 0, rdf_index = kNone;
  for (std::size_t i = 0; i < els.size(); ++i)
    if (els[i].is(ns::rdf, "RDF")) {
      ++rdf_count;
      rdf = &els[i];
      rdf_index = i;
    }
  if (rdf_count != 1) return fail(std::string(kExpectedOneRdf));
  // One Description about a named subject is enough to refuse the packet, so past this point the
  // Descriptions directly under rdf:RDF are editable.
  for (std::size_t c : rdf->children)
    if (els[c].is(ns::rdf, "Description") && els[c].about && !els[c].about->empty()) return fail(std::string(kNamedSubjects));
  (void)rdf_index;

  // Has to precede new_description, which reads the facts this step adds.
  VYX_TRY_STATUS(edit_properties(in, els, edits, facts));
  VYX_TRY_STATUS(place(in.packet, *rdf, new_description(in, facts), edits));

  // Edits were recorded out of text order. At an equal start the shorter range goes first: an
  // insertion at 50 must precede a removal of 50 to 80, or it would count as overlapping. Stable
  // sorting keeps equal ranges in the order recorded.
  std::stable_sort(edits.begin(), edits.end(), [](const XmpEdit& a, const XmpEdit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  MergeOutput out;
  out.text.reserve(in.packet.size() + 1024);
  // First packet offset not yet copied or replaced; an edit may start exactly there but not
  // before.
  std::size_t at = 0;
  for (const auto& e : edits) {
    if (e.start < at) return fail(std::string(kOverlappingEdits));
    out.text.append(in.packet.substr(at, e.start - at));
    out.text += e.text;
    at = e.end;
  }
  out.text.append(in.packet.substr(at));
  VYX_TRY_STATUS(parse_xmp(out.text));
  // The offsets in these edits refer to in.packet, not to out.text.
  out.edits = std::move(edits);
  return out;
}

// Does not declare rdf, so the item must go inside markup that binds that prefix.
std::string write_rdf_li(std::string_view value) {
  std::string out = "<rdf:li>";
  xml_escape_append(value, out);
  out += "</rdf:li>";
  return out;
}

// For dc:creator each line becomes one item, trimmed and with blank lines dropped: "one\r\n\n two"
// gives the items one and two. An empty value still yields the property element.
std::string write_xmp_alt_or_seq(const XmpProperty& property, std::string_view value) {
  std::string out;
  open_tag(property, out);
  if (is_language_alternative(property.ns, property.name)) {
    out += alt_text(value);
  } else if (property.ns == ns::dc && property.name == "creator") {
    out += "<rdf:Seq" + rdf_ns_attr() + ">";
    std::size_t start = 0;
    // After a final line feed start equals size(); substr allows that and gives an empty line,
    // which is dropped.
    while (start <= value.size()) {
      std::size_t lf = value.find('\n', start);
      std::string_view line = value.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = utils::trim(line);
      if (!line.empty()) out += write_rdf_li(line);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    out += "</rdf:Seq>";
  } else {
    xml_escape_append(value, out);
  }
  close_tag(property, out);
  return out;
}

// The rdf:RDF has separate start and end tags, so place only has to insert and need not rebuild
// the tag.
std::string empty_xmp_packet() {
  return "<x:xmpmeta xmlns:x=\"" + std::string(ns::x) + "\"><rdf:RDF" + rdf_ns_attr() + "></rdf:RDF></x:xmpmeta>";
}

}  // namespace vyx::xmp
