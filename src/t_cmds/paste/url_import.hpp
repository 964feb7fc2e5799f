// Images from the web into a library folder: `import_url` downloads an address, `import_from_drag`
// takes it from the clipboard's text. The server must answer 2xx with an image type of the table
// in t_utils/image_bytes.hpp and bytes that start as that format; the body streams into a hidden
// temporary in the folder, bounded in time and size (http::Limits), and the file is named from
// the response (Content-Disposition, the final URL, the requested URL) or "IMG_{time}.{ext}".
// The file is put in place and recorded only while the library the command started in is still
// current. Blocking: run on the blocking pool.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/http_client/http_client.hpp"
#include "t_cmds/paste/paste_import.hpp"

namespace vyx::paste {

struct DownloadOptions {
  http::Limits limits;
  const Clock* clock = &system_clock();
};

// The clipboard's text, trimmed, when it starts with "http://" or "https://" (letter case
// counts); none otherwise, also when the clipboard cannot be read (or there is none).
std::optional<std::string> read_clipboard_url(clipboard::Provider* board);

// Downloads, checks, names and saves the image and writes its row.
Result<db::AFile> download_url_for_import(const std::string& url, const PasteTarget& target,
                                          indexing::LibraryBinding& library, const DownloadOptions& options = {});

// The file name a suggested name gives for an image of extension `ext`: the name plus ".{ext}"
// when it has no extension, the name itself when its extension is a media kind's, else its stem
// (or "image") plus ".{ext}". None for a name that is blank or not valid UTF-8.
std::optional<std::string> download_target_name(std::string_view suggested, std::string_view ext);

}  // namespace vyx::paste
