// Inside the download: the checksum file `sha256sums.txt` read strictly, and the proof that it
// is the maker's (its minisign signature under the program's key, or the build's pins).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "t_ai/download/model_download.hpp"

namespace vyx::ai::download {

// The lower-case checksum of `file_name`: each call scans from the first line, so a malformed
// line before the entry fails ("Invalid multilingual model checksum file"); no entry is
// "Checksum file is missing {file_name}".
Result<std::string> checksum_for(std::string_view text, std::string_view file_name);

// The checksum file's authenticity: the signature's text (none: not fetched) under the
// settings' key and the pins. The failure is the reason alone (the job wraps it).
Status check_checksum_source(const DownloadSettings& settings, std::string_view checksums,
                             const std::optional<std::string>& signature);

// The pinned checksums, when the build pins them, against the file's entries.
Status check_pins(const DownloadSettings& settings, std::string_view model_sha256, std::string_view tokenizer_sha256);

}  // namespace vyx::ai::download
