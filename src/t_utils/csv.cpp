/*
 * Reads one row per call in a single pass over the text, keeping position, line count and row
 * width between calls. Quotes are handled character by character, so commas and line breaks inside
 * them stay in the field.
 */
#include "t_utils/csv.hpp"

namespace vyx::utils {

Result<bool> CsvReader::next_row(std::vector<std::string>& fields) {
  fields.clear();
  // Blank lines between rows are not rows.
  while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) {
    // CR LF counts once: the CR is passed over and its LF counted.
    if (text_[pos_] == '\n' || (text_[pos_] == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) ++line_;
    ++pos_;
  }
  if (pos_ >= text_.size()) return false;
  ++line_;
  std::string field;
  bool quoted = false, in_quotes = false;
  for (;;) {
    if (pos_ >= text_.size()) {
      if (in_quotes) return failf("CSV error: unterminated quoted field on line {}", line_);
      fields.push_back(std::move(field));
      break;
    }
    char c = text_[pos_++];
    if (in_quotes) {
      if (c != '"') field += c;
      else if (pos_ < text_.size() && text_[pos_] == '"') field += '"', ++pos_;
      else in_quotes = false;
      continue;
    }
    // A quote opens a quoted field only at its start; in ab"c it is plain text.
    if (c == '"' && field.empty() && !quoted) {
      quoted = in_quotes = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      quoted = false;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      fields.push_back(std::move(field));
      break;
    } else {
      field += c;
    }
  }
  // Zero can stand for "no row yet", since every row yields at least one field.
  if (width_ == 0) width_ = fields.size();
  if (fields.size() != width_)
    return failf("CSV error: record {} has {} fields, but the first record has {} fields", line_, fields.size(), width_);
  return true;
}

}  // namespace vyx::utils
