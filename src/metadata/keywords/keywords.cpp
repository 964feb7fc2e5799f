// Keyword sources, the keyword rule and the ACDSee categories XML.
#include "metadata/keywords/keywords.hpp"

#include <map>
#include <memory>

#include "metadata/xmp/vocabulary.hpp"
#include "metadata/xmp/xml_escape.hpp"
#include "t_utils/text.hpp"

namespace vyx::keywords {
namespace {

// Gathers keywords from four XMP properties into a flat list and a list of "|" paths, and turns
// such paths back into nested category XML. collect_keyword_property looks a property up in this
// table, obtains its items (row 3 through an XML parse, the others as RDF items) and hands them to
// collect_keyword_paths, which normalises them and passes them through RuleList into the caller's
// lists. The collectors choose their handling by row number, so the table and those comparisons
// must change together.
constexpr KeywordSource kSources[] = {
    {0, xmp::ns::dc, "subject", "Bag", "", 0},
    {1, xmp::ns::lr, "hierarchicalSubject", "Bag", "|", 1},
    {2, xmp::ns::digiKam, "TagsList", "Seq", "/", 1},
    {3, xmp::ns::acdsee, "categories", "", "", 1},
};

// Expects trimmed text. The prefix test includes the bar, so "Darktable|style" is rejected while
// "darktables" is kept.
bool rejected_by_rule(std::string_view t) {
  if (t.empty() || t.find('\0') != std::string_view::npos) return true;
  std::string lower = utils::ascii_lower(t);
  return lower == "darktable" || lower.starts_with("darktable|");
}

// The keyword rule over a list with a side index of lower-cased entries, so that a packet with
// very many keywords stays linear.
class RuleList {
 public:
  // Seeding the index from the entries already present lets a second source be checked against
  // what the first one added. The list is held by reference: it must outlive this object, and
  // changes made to it elsewhere meanwhile would leave the index stale.
  explicit RuleList(std::vector<std::string>& list) : list_(list) {
    for (const auto& k : list_) seen_.insert(utils::ascii_lower(k));
  }
  void add(std::string_view keyword) {
    std::string_view t = utils::trim(keyword);
    if (rejected_by_rule(t)) return;
    // The index holds the lower-cased form and the list the first spelling met: after "Birds", a
    // later "birds" is dropped.
    if (seen_.insert(utils::ascii_lower(t)).second) list_.emplace_back(t);
  }

 private:
  std::vector<std::string>& list_;
  std::set<std::string> seen_;
};

// Levels split at the separator (or at "|" when the item lacks it), trimmed, joined with "|".
std::string normalise_path(std::string_view item, std::string_view separator) {
  // With separator "/", the item "a/b" splits at the slash and "a|b" at the bar. The separator
  // must not be empty, because an empty match would not advance the loop; collect_keyword_paths
  // calls this for rows 1 and 2 alone.
  std::string_view sep = item.find(separator) != std::string_view::npos ? separator : std::string_view("|");
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = item.find(sep, start);
    std::string_view level = item.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // start is 0 just for the first level, so an empty level keeps its bar: "/a" becomes "|a".
    if (start) out.push_back('|');
    out += utils::trim(level);
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

// One level of the tree built from paths. A node where a path ends is assigned; one that exists
// merely as the parent of a deeper path is not.
struct CategoryNode {
  bool assigned = false;
  std::map<std::string, std::unique_ptr<CategoryNode>> children;  // byte order of names
};

void write_categories(const CategoryNode& node, std::string& out) {
  for (const auto& [name, child] : node.children) {
    out += "<Category Assigned=\"";
    out += child->assigned ? '1' : '0';
    out += "\">";
    xmp::xml_escape_append(name, out);
    write_categories(*child, out);
    out += "</Category>";
  }
}

// Depth-first walk in which stack holds the names from the root down to the current category. Each
// name pushed is popped after its children, so the caller gets its stack back unchanged.
void walk_categories(const xmp::XmpNode& node, std::vector<std::string>& stack, RuleList& out) {
  for (const auto& c : node.children) {
    if (c.name != "Category" || !c.ns.empty()) continue;
    std::string_view name = utils::trim(c.text);
    // Skipping here drops the whole subtree. A name with a bar in it would read as two levels once
    // joined into a path.
    if (name.empty() || name.find('|') != std::string_view::npos) continue;
    stack.emplace_back(name);
    for (const auto& a : c.attributes) {
      if (a.ns.empty() && a.name == "Assigned" && utils::trim(a.text) == "1") {
        std::string path;
        for (std::size_t i = 0; i < stack.size(); ++i) {
          if (i) path.push_back('|');
          path += stack[i];
        }
        out.add(path);
        break;
      }
    }
    // Children are visited whether or not their parent is assigned: an unassigned "a" holding an
    // assigned "b" yields just "a|b".
    walk_categories(c, stack, out);
    stack.pop_back();
  }
}

void walk_value(const metadata::TagValue& v, std::vector<std::string>& list, bool rule) {
  if (v.kind == metadata::TagValue::Kind::list) {
    for (const auto& item : v.list) walk_value(item, list, rule);
    return;
  }
  if (v.kind != metadata::TagValue::Kind::text) return;
  if (rule) add_keyword(v.text, list);
  else list.push_back(v.text);
}

}  // namespace

std::optional<KeywordSource> keyword_index_lookup(std::string_view ns, std::string_view name) {
  for (const auto& s : kSources)
    if (s.ns == ns && s.name == name) return s;
  return std::nullopt;
}

bool is_keyword_source_property(std::string_view ns_bytes, std::string_view name) {
  if (!utils::is_valid_utf8(ns_bytes)) return false;
  return keyword_index_lookup(ns_bytes, name).has_value();
}

void record_keyword_presence(std::set<std::size_t>& rows, const xmp::XmpNode& property) {
  if (auto s = keyword_index_lookup(property.ns, property.name)) rows.insert(s->row);
}

// Compares with the entries one by one on each call, which makes long runs of additions quadratic;
// collect_keyword_paths uses RuleList for that reason.
void add_keyword(std::string_view keyword, std::vector<std::string>& list) {
  std::string_view t = utils::trim(keyword);
  if (rejected_by_rule(t)) return;
  for (const auto& k : list)
    if (utils::ascii_iequals(k, t)) return;
  list.emplace_back(t);
}

void collect_keyword_paths(KeywordLists& lists, const KeywordSource& source, const std::vector<std::string_view>& items) {
  // The lists are created before the items are looked at, so a property that is present but empty
  // leaves an empty list, not an absent one. They must also exist before the RuleList objects
  // below bind to them.
  if (!lists.keywords) lists.keywords.emplace();
  if (source.is_path() && !lists.paths) lists.paths.emplace();
  RuleList keywords(*lists.keywords);
  std::optional<RuleList> paths;
  if (source.is_path()) paths.emplace(*lists.paths);
  for (std::string_view item : items) {
    // Row 0 items stay as they are and row 3 items arrive already joined with "|". A hierarchical
    // item goes into both lists as its full path.
    std::string text = source.row == 1 || source.row == 2 ? normalise_path(item, source.separator) : std::string(item);
    keywords.add(text);
    if (paths) paths->add(text);
  }
}

void collect_keyword_property(KeywordLists& lists, const xmp::XmpNode& property) {
  auto source = keyword_index_lookup(property.ns, property.name);
  if (!source) return;
  // The items are views into the strings that parsed owns, so they must be collected within this
  // block. After a failed parse the collector still runs with no items, which makes both lists
  // present.
  if (source->row == 3) {
    auto parsed = parse_acdsee_categories(property.text);
    std::vector<std::string_view> items;
    if (parsed) items.assign(parsed->begin(), parsed->end());
    collect_keyword_paths(lists, *source, items);
    return;
  }
  collect_keyword_paths(lists, *source, xmp::iter_rdf_seq_items(property));
}

Result<std::vector<std::string>> parse_acdsee_categories(std::string_view text) {
  std::vector<std::string> out;
  // Blank text counts as success with no categories and does not reach the XML parser.
  if (utils::trim(text).empty()) return out;
  VYX_TRY(xmp::XmpNode doc, xmp::parse_xmp(text));
  const xmp::XmpNode& root = doc.children.front();
  if (root.name != "Categories" || !root.ns.empty()) return fail("Invalid ACDSee Categories root");
  RuleList rule(out);
  std::vector<std::string> stack;
  walk_categories(root, stack, rule);
  return out;
}

// Merges the paths into one tree, then writes it. "a|b" alone gives an unassigned "a" around an
// assigned "b"; adding the path "a" marks the same "a" node as assigned.
void acdsee_categories_xml(const std::vector<std::string>& paths, std::string& out) {
  CategoryNode root;
  for (const auto& path : paths) {
    CategoryNode* node = &root;
    std::size_t start = 0;
    for (;;) {
      std::size_t at = path.find('|', start);
      std::string level = path.substr(start, at == std::string::npos ? std::string::npos : at - start);
      // The lookup inserts a null pointer for a new name, filled on the next line; paths with a
      // common start share the nodes they have in common.
      auto& child = node->children[level];
      if (!child) child = std::make_unique<CategoryNode>();
      node = child.get();
      if (at == std::string::npos) break;
      start = at + 1;
    }
    node->assigned = true;
  }
  write_categories(root, out);
}

void keyword_path_join(const metadata::TagValue& value, std::vector<std::string>& list) { walk_value(value, list, true); }
void keyword_tree_walk(const metadata::TagValue& value, std::vector<std::string>& list) { walk_value(value, list, false); }
std::size_t keyword_iter_len(const std::vector<std::string_view>& items) { return items.size(); }

}  // namespace vyx::keywords
