// Videos, the library vyx_t_cmds_video: what the commands call.
//   prepare.hpp          a video made ready for the player (direct, remux, transcode)
//   video_thumbnail.hpp  another moment of a video chosen as its thumbnail
#pragma once
#include "t_cmds/video/prepare.hpp"
#include "t_cmds/video/video_thumbnail.hpp"
