// Writing the library's metadata into XMP sidecars.
#include "core/json.hpp"
#include "metadata/xmp/save_xmp.hpp"
#include "t_cmds/bodies.hpp"

// Puts one failed file on the wire under the keys fileId and error, which are spelled apart from
// the C++ members they read.
template <>
struct vyx::json::Record<vyx::xmp::SaveFailure> {
  static constexpr std::string_view name = "Failure";
  static constexpr auto fields =
      std::make_tuple(required("fileId", &vyx::xmp::SaveFailure::file_id), required("error", &vyx::xmp::SaveFailure::error));
};

template <>
struct vyx::json::Record<vyx::xmp::SaveBatchResult> {
  static constexpr std::string_view name = "BatchResult";
  static constexpr auto fields = std::make_tuple(required("savedIds", &vyx::xmp::SaveBatchResult::saved_ids),
                                                 required("failures", &vyx::xmp::SaveBatchResult::failures));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(xmp_sidecars) {
  //   save_xmp_metadata: {"libraryId", "string"}, {"fileIds", "[i64]"}
  bodies.on("save_xmp_metadata", [](Call& call, std::string library_id, std::vector<std::int64_t> file_ids) {
    // Both arguments move into the closure because the work runs on the blocking pool after this
    // body has returned. Only an exception uses the text below, with its message in place of {};
    // whatever save_xmp_blocking returns is answered as the outcome.
    return call.blocking(
        [library_id = std::move(library_id), file_ids = std::move(file_ids)] {
          return xmp::save_xmp_blocking(library_id, file_ids);
        },
        "Task join error: {}");
  });
}

}  // namespace vyx::cmds
