// Paste, drop and download into a folder: the clipboard's files or picture, the bytes of a
// dropped file, an image from a URL (given, or found in the clipboard's text), and what the
// clipboard would bring. Each command captures the current library as it starts; the work runs
// on the blocking pool.
#include "t_cmds/bodies.hpp"
#include "t_cmds/paste/paste_import.hpp"
#include "t_cmds/paste/url_import.hpp"
#include "t_cmds/services.hpp"

namespace vyx::cmds {

VYX_COMMAND_BODIES(paste) {
  bodies.on("import_url", [](Call& call, std::string url, std::int64_t folder_id, std::string folder_path) -> Later {
    auto library = paste::bind_current_library();
    return call.blocking(
        [url = std::move(url), target = paste::PasteTarget{folder_id, std::move(folder_path), services_of(call).indexing},
         library = std::move(library)]() mutable -> Result<db::AFile> {
          if (!library) return fail(library.error());
          return paste::download_url_for_import(url, target, *library);
        },
        "Failed to save file: {}");
  });
  bodies.on("import_from_drag", [](Call& call, std::int64_t folder_id, std::string folder_path) -> Later {
    auto library = paste::bind_current_library();
    return call.blocking(
        [target = paste::PasteTarget{folder_id, std::move(folder_path), services_of(call).indexing}, library = std::move(library),
         board = services_of(call).clipboard]() mutable -> Result<db::AFile> {
          if (!library) return fail(library.error());
          auto url = paste::read_clipboard_url(board.get());
          if (!url) return fail("No image URL found in drag pasteboard");
          return paste::download_url_for_import(*url, target, *library);
        },
        "Failed to save file: {}");
  });
  // Answered from the blocking pool: the clipboard is read through the main loop, which this
  // body must not wait for.
  bodies.on("get_drag_payload", [](Call& call) -> Later {
    return call.blocking([board = services_of(call).clipboard] {
      json::Ordered payload = json::Ordered::object();
      payload["filePaths"] = json::Ordered::array();
      auto url = paste::read_clipboard_url(board.get());
      payload["url"] = url ? json::Ordered(*url) : json::Ordered(nullptr);
      return payload;
    });
  });
  bodies.on("import_file_bytes", [](Call& call, std::vector<std::uint8_t> bytes, std::string name,
                                    std::int64_t folder_id, std::string folder_path) -> Later {
    if (bytes.empty()) {
      call.take_reply().error("Dropped file is empty");
      return Later{};
    }
    auto library = paste::bind_current_library();
    return call.blocking(
        [bytes = std::move(bytes), name = std::move(name), target = paste::PasteTarget{folder_id, std::move(folder_path), services_of(call).indexing},
         library = std::move(library)]() mutable -> Result<db::AFile> {
          if (!library) return fail(library.error());
          return paste::import_file_bytes_blocking(bytes, name, target, *library);
        },
        "Failed to save file: {}");
  });
  bodies.on("has_importable_clipboard",
            [](Call& call) -> Later {
              return call.blocking([board = services_of(call).clipboard] {
                return paste::has_importable_clipboard_blocking(board.get());
              });
            });
  bodies.on("import_clipboard", [](Call& call, std::int64_t folder_id, std::string folder_path,
                                   bool group_raw_pairs) -> Later {
    auto library = paste::bind_current_library();
    return call.blocking([target = paste::PasteTarget{folder_id, std::move(folder_path), services_of(call).indexing}, group_raw_pairs,
                          library = std::move(library),
                          board = services_of(call).clipboard]() mutable -> Result<std::vector<db::AFile>> {
      if (!library) return fail(library.error());
      return paste::import_clipboard_blocking(board.get(), target, group_raw_pairs, *library,
                                              paste::program_import_steps(target.indexing));
    });
  });
}

}  // namespace vyx::cmds
