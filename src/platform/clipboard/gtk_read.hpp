// The GTK side of the clipboard reads (internal to the clipboard module). Each function runs on
// the GTK main thread, starts an asynchronous request of the CLIPBOARD selection and answers
// `done` from GTK's callback, exactly once.
#pragma once
#include "platform/clipboard/clipboard.hpp"

namespace vyx::clipboard {

void gtk_request_file_list(FileListAnswer done);
void gtk_request_bitmap(BitmapAnswer done);
void gtk_request_has_bitmap(Answer<bool> done);
void gtk_request_text(TextAnswer done);

// The pixels of a GdkPixbuf-shaped buffer as tight RGBA rows: 3 or 4 channels of 8 bits,
// `rowstride` bytes from one row to the next (the last row may be shorter).
Result<ClipboardBitmap> rgba_from_pixels(const std::uint8_t* pixels, int width, int height, int rowstride,
                                         int channels, int bits_per_sample);
// The local paths of a "copy\nfile:///...\n" list of the file managers, or of a text/uri-list
// (comment lines starting with "#" skipped); URIs other than file:// are left out.
std::vector<std::string> paths_from_uri_lines(std::string_view text);

}  // namespace vyx::clipboard
