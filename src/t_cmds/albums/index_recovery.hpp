// The record an indexing run leaves on disk while it works on a file, so that after a crash
// the interface can offer to skip the file that brought the program down. One file per
// library: "index-recovery-{library id}.json" ("default" when no library is current) in the
// application-data folder. Builds before this one kept it in the "libraries" folder below it;
// a record found only there is still read, and cleared with the current one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vyx::albums {

struct IndexRecoveryInfo {
  std::int64_t album_id = 0;
  std::string file_name, file_path, time;
};

// The current library's recovery file; the application-data folder is created when missing.
Result<std::filesystem::path> index_recovery_file_path();
// The same for a given library id (an indexing run fixes its library when it starts).
Result<std::filesystem::path> index_recovery_file_path_for(const std::string& library_id);
// Where earlier builds kept the current library's record.
std::optional<std::filesystem::path> legacy_index_recovery_file_path();

// The record in the file, or nothing when there is none or it cannot be read whole; the file
// is left as it is.
std::optional<IndexRecoveryInfo> read_index_recovery_info();

// Removes the current library's record (and one left where earlier builds kept it); errors,
// a missing file included, are ignored.
void clear_index_recovery_files();

}  // namespace vyx::albums

template <>
struct vyx::json::Record<vyx::albums::IndexRecoveryInfo> {
  using T = vyx::albums::IndexRecoveryInfo;
  static constexpr std::string_view name = "IndexRecoveryInfo";
  static constexpr auto fields =
      std::make_tuple(required("album_id", &T::album_id), required("file_name", &T::file_name),
                      required("file_path", &T::file_path), required("time", &T::time));
};
extern template struct vyx::json::Codec<vyx::albums::IndexRecoveryInfo>;
