// The records the people panel receives: persons with their face counts, one page of visible
// persons, the faces of one file and the face counters. Keys are snake_case, as the face tables.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vyx::faces {

// An absent name or thumbnail is distinct from an empty string, so code filling this record must
// choose between the two deliberately.
struct Person {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::int64_t count = 0;
  std::optional<std::string> thumbnail;  // the stored JPEG crop in standard Base64
};

struct PersonPage {
  std::vector<Person> persons;
  bool has_more = false;
  std::uint64_t total = 0;
  // Three states matter here: no value means the count was not supplied, whereas 0 is a supplied
  // count of zero.
  std::optional<std::uint64_t> visible_total;
  // Likewise no value is not false; testing the optional itself only tells whether an answer is
  // present, not what it is.
  std::optional<bool> selected_person_visible;
};

struct Face {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::string bbox;  // the stored JSON text of the box, handed on as text
  // Raw bytes; an absent embedding differs from a present but empty vector.
  std::optional<std::vector<std::uint8_t>> embedding;
  std::optional<std::int64_t> person_id;
  std::optional<std::string> person_name;
  std::int64_t created_at = 0;
};

// Plain counters without any check between them: whoever fills the record must keep the figures
// consistent with each other.
struct FaceStats {
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  std::uint64_t unprocessed = 0;
  std::uint64_t faces = 0;
};

}  // namespace vyx::faces

namespace vyx::json {

// This specialization must stand before anything instantiates the codec for Person, so it sits
// ahead of the extern declaration below.
template <>
struct Record<faces::Person> {
  using T = faces::Person;
  static constexpr std::string_view name = "Person";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name),
                                                 required("count", &T::count), required("thumbnail", &T::thumbnail));
};
// Stops including units from instantiating the codec implicitly; the one definition is in
// face_records.cpp. A record added here with such a line needs its counterpart there, or linking
// fails.
extern template struct Codec<faces::Person>;

template <>
struct Record<faces::PersonPage> {
  using T = faces::PersonPage;
  static constexpr std::string_view name = "PersonPage";
  // The quoted strings are the JSON keys. Renaming a member leaves the JSON unchanged, while
  // editing a string changes what the receiver must look for.
  static constexpr auto fields =
      std::make_tuple(required("persons", &T::persons), required("has_more", &T::has_more),
                      required("total", &T::total), required("visible_total", &T::visible_total),
                      required("selected_person_visible", &T::selected_person_visible));
};
extern template struct Codec<faces::PersonPage>;

template <>
struct Record<faces::Face> {
  using T = faces::Face;
  static constexpr std::string_view name = "Face";
  // A new member of Face does not reach the JSON by itself; it has to be listed here too.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("file_id", &T::file_id), required("bbox", &T::bbox),
      required("embedding", &T::embedding), required("person_id", &T::person_id),
      required("person_name", &T::person_name), required("created_at", &T::created_at));
};
extern template struct Codec<faces::Face>;

template <>
struct Record<faces::FaceStats> {
  using T = faces::FaceStats;
  static constexpr std::string_view name = "FaceStats";
  // All four members share one type, so a key paired with the wrong member still compiles; check
  // each pair by eye.
  static constexpr auto fields = std::make_tuple(required("total", &T::total), required("processed", &T::processed),
                                                 required("unprocessed", &T::unprocessed),
                                                 required("faces", &T::faces));
};
extern template struct Codec<faces::FaceStats>;

}  // namespace vyx::json
