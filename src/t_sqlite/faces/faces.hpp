// The face and person tables as the people panel uses them: counters, the person lists (all
// persons, or one page of the persons visible in the library's albums), renames and deletes,
// the faces of one file and the cached person thumbnail. Every function works on the caller's
// connection; the face indexing job that fills these tables lives elsewhere.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "t_sqlite/faces/face_records.hpp"
#include "t_config/person_page.hpp"
#include "t_sqlite/sqlite.hpp"

namespace vyx::faces {

// Visibility. The file scope is " AND " followed by the conditions that make file `a` in folder
// `b` visible (album scope, search inclusion, hidden Live Photo videos); a person is visible
// when one of its faces lies on a visible file (alias `p` for persons).
std::string file_scope_sql();
std::string person_visible_sql();

// Empties faces and persons and marks every file unprocessed, in one transaction.
Status reset_faces(sqlite::Connection& c);

// Image counts of the visible files. A count whose query fails reads 0, and "unprocessed" never
// goes below 0.
FaceStats face_stats(const sqlite::Connection& c);

// Every person with its number of faces. Sort: 1 name descending, 2 fewest faces first, 3 most
// faces first, anything else name ascending.
Result<std::vector<Person>> list_persons(const sqlite::Connection& c, std::int64_t sort);

// One page of the visible persons with their number of visible files: at most 100, searched by
// name (literally, case-insensitively), in natural name order ("Person 9" before "Person 10")
// or by count.
Result<PersonPage> persons_page(const sqlite::Connection& c, const config::PersonPageRequest& request);
// The LIKE pattern of a search term: "%term%" with "\", "%" and "_" escaped.
std::string person_search_pattern(std::string_view term);

// Name changes are taken as given (no trimming, duplicate names allowed); an unknown id is no error.
Status rename_person(const sqlite::Connection& c, std::int64_t person_id, const std::string& name);
// Unassigns the person's faces, then removes the person.
Status delete_person(const sqlite::Connection& c, std::int64_t person_id);

Result<std::vector<Face>> faces_for_file(const sqlite::Connection& c, std::int64_t file_id);

// Makes a person's face crop (JPEG bytes) from its cover face or its largest face; none when no
// face or image is usable. The program's services hold the face module's one; an empty
// renderer makes no crop.
using FaceCropRenderer = std::function<Result<std::optional<std::vector<std::uint8_t>>>(
    const sqlite::Connection& c, std::int64_t person_id, std::optional<std::int64_t> cover_face_id)>;

// The stored thumbnail in Base64; else a new crop, stored for next time (a failed store is
// ignored); none when no crop can be made.
Result<std::optional<std::string>> person_thumbnail(const sqlite::Connection& c, std::int64_t person_id,
                                                    const FaceCropRenderer& render);

// Standard Base64 with padding.
inline std::string base64(std::span<const std::uint8_t> bytes) { return base64_encode(bytes); }

}  // namespace vyx::faces
