// Imports of outside files into a library folder: chosen files with a progress channel, and one
// file. Both run on the blocking pool.
#include "t_cmds/bodies.hpp"
#include "t_cmds/imports/import_files.hpp"
#include "t_cmds/services.hpp"
#include "t_config/config_store.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(imports) {
  bodies.on("import_files", [](Call& call, std::string library_id, std::vector<std::string> paths,
                               std::int64_t folder_id, std::string folder_path, bool group_raw, Channel progress) {
    imports::ImportFilesRequest request{std::move(library_id), std::move(paths), folder_id, std::move(folder_path),
                                        group_raw, [progress](std::uint64_t handled) {
                                          progress.send_text(std::to_string(handled));
                                        },
                                        services_of(call).indexing};
    return call.blocking([request = std::move(request)] { return imports::import_files_blocking(request); },
                         "Failed to import files: {}");
  });

  bodies.on("import_file", [](Call& call, std::string path, std::int64_t folder_id, std::string folder_path,
                              std::optional<std::string> library_id) {
    // Without an id, the library current when the command starts.
    if (!library_id) {
      auto current = config::load_current_library_id();
      if (!current) {
        call.take_reply().error(current.error());
        return Later{};
      }
      library_id = std::move(*current);
    }
    return call.blocking(
        [indexing = services_of(call).indexing, path = std::move(path), folder_id,
         folder_path = std::move(folder_path), id = std::move(*library_id)] {
          return imports::import_file_blocking(*indexing, path, folder_id, folder_path, id);
        },
        "Failed to import file: {}");
  });
}

}  // namespace vyx::cmds
