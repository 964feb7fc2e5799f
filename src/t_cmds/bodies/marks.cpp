// Favourite, rating and culling flag of one file, the same marks (with rotation and comment)
// for many files at once, and the switch that decides whether scans import XMP sidecars.
#include "t_cmds/bodies.hpp"
#include "t_cmds/records/batch_metadata_update.hpp"
#include "t_sqlite/marks/file_marks.hpp"
#include "t_utils/xmp_import_switch.hpp"

namespace vyx::cmds {

namespace {

struct XmpImportSettings {
  bool import_xmp_sidecars = true;
};

}  // namespace

}  // namespace vyx::cmds

// A specialisation must be declared from a namespace that encloses the template's, so vyx::cmds is
// closed above and reopened below. It also has to stand before the command that answers with the
// struct, and in this file, since the struct has internal linkage.
template <>
struct vyx::json::Record<vyx::cmds::XmpImportSettings> {
  using T = vyx::cmds::XmpImportSettings;
  static constexpr std::string_view name = "XmpImportSettings";
  static constexpr auto fields = std::make_tuple(required("importXmpSidecars", &T::import_xmp_sidecars));
};

namespace vyx::cmds {

VYX_COMMAND_BODIES(marks) {
  // The three single marks share one setter that takes a number, so the flag goes in as 1 or 0.
  bodies.on("set_file_favorite", [](Call&, std::int64_t file_id, bool favorite) {
    return wrap_error(db::set_file_mark(file_id, db::FileMark::favorite, favorite ? 1 : 0),
                      "Error while setting file favorite: {}");
  });
  // The rating is handed on as received; this body checks no range, and neither does the culling
  // flag's.
  bodies.on("set_file_rating", [](Call&, std::int64_t file_id, std::int32_t rating) {
    return wrap_error(db::set_file_mark(file_id, db::FileMark::rating, rating), "Error while setting file rating: {}");
  });
  bodies.on("set_file_culling_flag", [](Call&, std::int64_t file_id, std::int32_t flag) {
    return wrap_error(db::set_file_mark(file_id, db::FileMark::culling_flag, flag),
                      "Error while setting file culling flag: {}");
  });
  bodies.on("batch_update_file_metadata", [](Call&, BatchFileMetadataUpdate params) {
    // Filled by position, so the order here must follow the members of FileMarkBatch. The ids and
    // the comment can be moved because params is not used again.
    db::FileMarkBatch batch{std::move(params.file_ids), params.is_favorite, params.rating,
                            params.culling_flag,        params.rotate_delta, std::move(params.comment)};
    return wrap_error(db::batch_update_file_marks(batch), "Error while updating file metadata: {}");
  });
  // Built from the switch at each call, so the member's default of true does not show in this
  // answer.
  bodies.on("get_xmp_import_settings", [](Call&) { return XmpImportSettings{utils::xmp_import_enabled()}; });
  bodies.on("set_xmp_import_settings", [](Call&, bool enabled) { utils::set_xmp_import_enabled(enabled); });
}

}  // namespace vyx::cmds
