// A person's thumbnail: made from a face crop on first request, then kept in persons.thumbnail.


#include "t_sqlite/faces/faces.hpp"

namespace vyx::faces {

Result<std::optional<std::string>> person_thumbnail(const sqlite::Connection& c, std::int64_t person_id,
                                                    const FaceCropRenderer& render) {
  VYX_TRY(auto stored,
          sqlite::query_optional<std::optional<sqlite::Blob>>(c, "SELECT thumbnail FROM persons WHERE id = ?1",
                                                              person_id));
  if (stored && *stored) return std::optional<std::string>(base64(**stored));

  VYX_TRY(auto cover, sqlite::query_optional<std::optional<std::int64_t>>(
                          c, "SELECT cover_face_id FROM persons WHERE id = ?1", person_id));
  const std::optional<std::int64_t> cover_face = cover ? *cover : std::nullopt;

  if (!render) return std::optional<std::string>{};
  VYX_TRY(auto crop, render(c, person_id, cover_face));
  if (!crop) return std::optional<std::string>{};
  // Storing is only a cache: the fresh crop is answered even when it can't be kept.
  (void)sqlite::execute(c, "UPDATE persons SET thumbnail = ?1 WHERE id = ?2", sqlite::Value{*crop}, person_id);
  return std::optional<std::string>(base64(*crop));
}

}  // namespace vyx::faces
