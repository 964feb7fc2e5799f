#include "t_sqlite/backup_names.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vyx::db {

namespace {

// Compiled once; Unicode properties decide what a letter or a digit is.
pcre2_code* unsafe_chars() {
  static pcre2_code* re = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    const char* pattern = "[^\\p{Alphabetic}\\p{N} ._-]";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                         &off, nullptr);
  }();
  return re;
}

}  // namespace

std::string sanitize_backup_name(std::string_view name) {
  std::string out;
  if (pcre2_code* re = unsafe_chars()) {
    PCRE2_SIZE size = name.size() * 4 + 16;
    out.resize(size);
    int rc = pcre2_substitute(re, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr,
                              reinterpret_cast<PCRE2_SPTR>("_"), 1, reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
    if (rc >= 0) out.resize(size);
    else out.clear();
  }
  if (out.empty() && !name.empty()) {
    // Text that is not valid UTF-8: keep only the ASCII characters that are safe for certain.
    for (char ch : name) {
      bool safe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                  ch == '-' || ch == '.' || ch == '_';
      out += safe ? ch : '_';
    }
  }
  // Only plain spaces can remain as white space: every other kind was replaced above.
  auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

}  // namespace vyx::db

// The JSON codecs of the records of backup_names.hpp, compiled here for every unit that reads or writes them.
template struct vyx::json::Codec<vyx::db::BackupMetaLibrary>;
