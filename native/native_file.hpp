// Whole-file reading for the wrappers. Linux paths are bytes: a path opens exactly as given.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// fopen of the path as given; null on failure (an empty path fails like any other).
std::FILE* native_fopen_utf8(const char* path, const char* mode);
// Appends the whole file to `out` in 64 KiB chunks; true when the stream reached its end.
bool native_read_file(const char* path, std::vector<std::uint8_t>* out);
