/*
 * Sets up a fresh library database for a test and fills it row by row. The constructor creates the
 * database and opens a separate connection, which the builders then write through. Each builder
 * returns the id of its new row for the next one to refer to: album, folder, image, then a face
 * that joins an image to a person. An SQL or setup error is thrown, so a test cannot go on with
 * half of its data.
 */
#include "face_library.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "t_sqlite/create_db.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"

namespace vyx::faces::test {
namespace {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

}  // namespace

// The home_ member is built before this body runs. The pool is emptied first so that no connection
// to an earlier test's database is reused.
FaceLibrary::FaceLibrary() {
  db::clear_pooled_connections();
  if (auto s = db::create_db(); !s) throw std::runtime_error(s.error());
  const std::string path = must(db::current_db_path());
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!c) throw std::runtime_error(c.error().text);
  raw_ = std::move(*c);
  // SQLite sets this per connection and leaves it off by default.
  exec("PRAGMA foreign_keys = ON");
}

// Connections are closed here, while home_ still exists.
FaceLibrary::~FaceLibrary() {
  raw_.close();
  db::clear_pooled_connections();
}

void FaceLibrary::exec(const std::string& sql) {
  if (auto s = raw_.exec(sql); !s) throw std::runtime_error(s.error() + " in " + sql);
}

std::int64_t FaceLibrary::album(const std::string& path, int file_types) {
  must(sqlite::execute(raw_, "INSERT INTO albums (name, path, file_types) VALUES (?1, ?1, ?2)", path, file_types));
  return raw_.last_insert_rowid();
}

std::int64_t FaceLibrary::folder(std::int64_t album_id, const std::string& path) {
  must(sqlite::execute(raw_, "INSERT INTO afolders (album_id, name, path) VALUES (?1, ?2, ?2)", album_id, path));
  return raw_.last_insert_rowid();
}

std::int64_t FaceLibrary::image(std::int64_t folder_id, const std::string& name, int has_faces, int file_type) {
  must(sqlite::execute(raw_,
                       "INSERT INTO afiles (folder_id, name, size, file_type, has_faces) VALUES (?1, ?2, 1, ?3, ?4)",
                       folder_id, name, file_type, has_faces));
  return raw_.last_insert_rowid();
}

std::int64_t FaceLibrary::person(const std::optional<std::string>& name) {
  must(sqlite::execute(raw_, "INSERT INTO persons (name, created_at) VALUES (?1, 1700000000)", name));
  return raw_.last_insert_rowid();
}

// The embedding holds a zero byte and 255, values that a text conversion would spoil.
std::int64_t FaceLibrary::face(std::int64_t file_id, std::optional<std::int64_t> person_id) {
  must(sqlite::execute(
      raw_, "INSERT INTO faces (file_id, bbox, embedding, person_id, created_at) VALUES (?1, ?2, ?3, ?4, 1700000001)",
      file_id, std::string(R"({"x":1,"y":2,"width":30,"height":40})"), sqlite::Value{sqlite::Blob{0, 7, 255}},
      person_id));
  return raw_.last_insert_rowid();
}

// The folder is made on the first call and shared afterwards; 0 means none yet, since row ids
// start at 1.
std::int64_t FaceLibrary::visible_person(const std::string& name) {
  if (!default_folder_) default_folder_ = folder(album("/photos"), "/photos");
  const std::int64_t p = person(name);
  face(image(default_folder_, fmt::format("img{}.jpg", ++counter_)), p);
  return p;
}

}  // namespace vyx::faces::test
