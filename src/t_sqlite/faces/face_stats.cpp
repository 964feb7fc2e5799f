// The counters of the people panel: images, images already searched for faces, faces found.
#include <string_view>

#include <fmt/format.h>

#include "t_sqlite/faces/faces.hpp"

namespace vyx::faces {
namespace {

// A count whose query fails reads 0: the panel shows zeros rather than an error.
std::uint64_t count_or_zero(const sqlite::Connection& c, const std::string& sql) {
  auto n = sqlite::query_value<std::uint64_t>(c, sql);
  return n ? *n : 0;
}

}  // namespace

FaceStats face_stats(const sqlite::Connection& c) {
  const std::string scope = file_scope_sql();
  constexpr std::string_view kAnd = " AND ";
  const std::string bare_scope = scope.starts_with(kAnd) ? scope.substr(kAnd.size()) : scope;

  FaceStats s;
  s.total = count_or_zero(
      c, "SELECT COUNT(*) FROM afiles a JOIN afolders b ON b.id = a.folder_id WHERE a.file_type = 1" + scope);
  s.processed = count_or_zero(c,
                              "SELECT COUNT(*) FROM afiles a JOIN afolders b ON b.id = a.folder_id "
                              "WHERE a.has_faces > 0 AND a.file_type = 1" +
                                  scope);
  s.faces = count_or_zero(c,
                          "SELECT COUNT(*) FROM faces f JOIN afiles a ON a.id = f.file_id "
                          "JOIN afolders b ON b.id = a.folder_id WHERE " +
                              bare_scope);
  // A failed total with a successful processed count would otherwise wrap to 2^64 - n.
  s.unprocessed = s.total > s.processed ? s.total - s.processed : 0;
  return s;
}

}  // namespace vyx::faces
