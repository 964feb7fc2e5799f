/*
 * Releases wrapper buffers with free, matching the malloc they came from.
 */
#include "native/native_buffer.hpp"

#include <cstdlib>

void native_buffer_free(void* data) { std::free(data); }
