// Changes to the face tables made from the people panel, and the faces of one file.
#include "t_sqlite/faces/faces.hpp"

namespace vyx::faces {

// A BEGIN that fails, as it does when this connection already has a transaction open, returns at
// once, so the ROLLBACK below can't undo a transaction begun elsewhere. After that each statement
// runs only while `s` is ok, and the first failure is the status returned.
Status reset_faces(sqlite::Connection& c) {
  VYX_TRY_STATUS(c.exec("BEGIN TRANSACTION"));
  Status s = c.exec("DELETE FROM faces");
  if (s) s = c.exec("DELETE FROM persons");
  if (s) s = c.exec("UPDATE afiles SET has_faces = 0");
  if (s) s = c.exec("COMMIT");
  // This also covers a COMMIT that failed, since SQLite can leave the transaction open then.
  if (!s) (void)c.exec("ROLLBACK");  // its own outcome changes nothing for the caller
  return s;
}

Status rename_person(const sqlite::Connection& c, std::int64_t person_id, const std::string& name) {
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE persons SET name = ?1 WHERE id = ?2", name, person_id));
  return ok();
}

Status delete_person(const sqlite::Connection& c, std::int64_t person_id) {
  // Unassigning comes first: if the second statement fails, a person without faces remains rather
  // than faces pointing at a person that is gone.
  VYX_TRY_STATUS(sqlite::execute(c, "UPDATE faces SET person_id = NULL WHERE person_id = ?1", person_id));
  VYX_TRY_STATUS(sqlite::execute(c, "DELETE FROM persons WHERE id = ?1", person_id));
  return ok();
}

Result<std::vector<Face>> faces_for_file(const sqlite::Connection& c, std::int64_t file_id) {
  // The LEFT JOIN keeps faces that have no person; their person_name is NULL.
  VYX_TRY(auto st, c.prepare("SELECT f.id, f.file_id, f.bbox, f.embedding, f.person_id, f.created_at, p.name \n"
                             "                 FROM faces f\n"
                             "                 LEFT JOIN persons p ON f.person_id = p.id\n"
                             "                 WHERE f.file_id = ?1"));
  VYX_TRY_STATUS(st.bind_all(file_id));
  // Columns are read by position, so this order must follow the SELECT list.
  return sqlite::collect<Face>(st, [](const sqlite::Row& r) -> Result<Face> {
    Face f;
    VYX_TRY(f.id, r.get<std::int64_t>(0));
    VYX_TRY(f.file_id, r.get<std::int64_t>(1));
    VYX_TRY(f.bbox, r.get<std::string>(2));
    VYX_TRY(f.embedding, r.get<std::optional<sqlite::Blob>>(3));
    VYX_TRY(f.person_id, r.get<std::optional<std::int64_t>>(4));
    VYX_TRY(f.created_at, r.get<std::int64_t>(5));
    VYX_TRY(f.person_name, r.get<std::optional<std::string>>(6));
    return f;
  });
}

}  // namespace vyx::faces
