// File names for images that arrive from the web: the last segment of a URL, percent escapes
// undone where they decode to valid UTF-8, and any candidate reduced to a plain file name (no
// folders, no NUL) or refused. `suggested_download_name` asks the response's Content-Disposition
// ("filename*", then "filename"), then the final URL, then the requested one.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vyx::paste {

// "%" and two hexadecimal digits become that byte (a "+" sign is read as part of the number, as
// a lenient parser would: "%+A" is byte 10); any other "%" stays. When the result is not valid
// UTF-8 the input comes back unchanged.
std::string percent_decode_lossy(std::string_view text);
// Backslashes count as "/"; the last component, trimmed. None when that is empty, "..", not
// valid UTF-8 or holds a NUL.
std::optional<std::string> sanitize_download_name(std::string_view name);
// The URL without query and fragment, trailing "/" removed, its last "/" segment decoded and
// cleaned.
std::optional<std::string> file_name_from_url(std::string_view url);
// The name a Content-Disposition value gives: "filename*" (after the first "''", decoded), else
// "filename"; parameter names compared ignoring ASCII case.
std::optional<std::string> name_from_content_disposition(std::string_view value);

// The first of: the Content-Disposition's name, the final URL's, the requested URL's.
std::optional<std::string> suggested_download_name(const std::optional<std::string>& content_disposition,
                                                   std::string_view final_url, std::string_view requested_url);

}  // namespace vyx::paste
