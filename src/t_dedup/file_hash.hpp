// The content hash of a duplicate scan: BLAKE3 over a file's whole content, read from the start
// in 64 KiB pieces until a read returns nothing, as 64 lower-case hexadecimal digits.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::dedup {

inline constexpr std::size_t kHashReadSize = 64 * 1024;

// `buffer` is the reader's own, reused from file to file (made 64 KiB on first use). The error is
// the system's text ("No such file or directory (os error 2)", "Is a directory (os error 21)").
Result<std::string> hash_file_content(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer);

}  // namespace vyx::dedup
