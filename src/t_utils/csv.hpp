// A comma-separated-values reader for the embedded city table: "," between fields, double
// quotes around a field that holds a comma (a doubled quote inside stands for one), no escape
// character, no comments, no trimming, rows ended by CR LF, CR or LF, and every row as long
// as the first. Empty lines are skipped.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vyx::utils {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}
  // The next row into `fields`; false at the end. Fails on a row whose field count differs
  // from the first row's, or on a quoted field that never ends.
  Result<bool> next_row(std::vector<std::string>& fields);
  std::size_t line() const { return line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  std::size_t width_ = 0;  // fields of the first row
};

}  // namespace vyx::utils
