// How RAW files are shown: the camera's embedded preview or a rendering, the JPEG partner of a
// RAW+JPEG pair instead of the RAW, automatic brightness. The type and its JSON form are the
// image module's (t_image/raw_display_json.hpp), shared with the thumbnail pipeline and the
// schemes; the commands know them by these names.
#pragma once
#include "t_image/raw_display_json.hpp"

namespace vyx::cmds {

using RawMode = image::RawPreviewMode;
using RawDisplayOptions = image::RawDisplayOptions;

}  // namespace vyx::cmds
