// Binds the image, EXIF, video, Motion Photo and place readers into the file record builder.
#pragma once

namespace vyx::app {

void install_image_readers();

}  // namespace vyx::app
