// Binds the image, EXIF, video, Motion Photo and place readers into the file record builder.
#pragma once
#include "t_cmds/indexing/file_readers.hpp"

namespace vyx::app {

void bind_image_readers(indexing::FileReaders& readers);

}  // namespace vyx::app
