list(APPEND fuzz_deps vyx_t_motion_photo)
