// The bits of axmp_imports.dirty: a library value the user changed since the file's XMP was
// last imported or written. The schema's triggers set them when a column changes, the marks and
// text edits set them for the title fields, the XMP import keeps a value the user changed and
// the sidecar writer clears a bit once the value is written. One list for all of them.
#pragma once
#include <cstdint>

namespace vyx::db {

enum class XmpDirty : std::int64_t {
  rating = 1,
  culling = 2,
  comments = 4,
  tags = 8,
  favorite = 16,
  title = 32,
  headline = 64,
  creator = 128,  // e_artist
  copyright = 256,
};

constexpr std::int64_t bit(XmpDirty d) { return static_cast<std::int64_t>(d); }
constexpr bool is_dirty(std::int64_t dirty, XmpDirty d) { return (dirty & bit(d)) != 0; }

}  // namespace vyx::db
