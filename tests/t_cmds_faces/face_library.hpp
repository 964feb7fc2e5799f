// A private home with an empty current library at schema 24, and small builders of albums,
// folders, files, persons and faces for the face command tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::faces::test {

class FaceLibrary {
 public:
  FaceLibrary();
  ~FaceLibrary();

  // A raw connection of the test's own, outside the pool.
  sqlite::Connection& raw() { return raw_; }
  void exec(const std::string& sql);

  // file_types: 1 images, 2 videos, 7 everything.
  std::int64_t album(const std::string& path, int file_types = 7);
  std::int64_t folder(std::int64_t album_id, const std::string& path);
  std::int64_t image(std::int64_t folder_id, const std::string& name, int has_faces = 1, int file_type = 1);
  std::int64_t person(const std::optional<std::string>& name);
  std::int64_t face(std::int64_t file_id, std::optional<std::int64_t> person_id);
  // One album, one folder and a visible image; a person with one face on it.
  std::int64_t visible_person(const std::string& name);

 private:
  testkit::TempHome home_;
  sqlite::Connection raw_;
  std::int64_t default_folder_ = 0;
  int counter_ = 0;
};

}  // namespace vyx::faces::test
