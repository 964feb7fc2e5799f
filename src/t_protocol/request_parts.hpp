// The pieces both schemes read from a request: "/"- and "&"-separated parts compared as raw
// text (nothing is percent-decoded), signed ids, and the start every blocking step shares.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "t_sqlite/records.hpp"

namespace vyx::protocol {

// Every part, empty ones included ("a//b" gives "a", "", "b").
std::vector<std::string_view> split_parts(std::string_view text, char separator);
// A decimal number with an optional "+"; none for anything else or out of range.
std::optional<std::int64_t> parse_signed(std::string_view text);
std::optional<std::uint32_t> parse_unsigned32(std::string_view text);

// The library the URL names must still be the current one ("Library changed"), and the file
// must exist ("File not found"). The caller holds the library lock shared for its whole step.
Result<db::AFile> load_requested_file(const std::string& library_id, std::int64_t file_id);

}  // namespace vyx::protocol
