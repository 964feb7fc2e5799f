list(APPEND fuzz_deps vyx_t_image vyx_image_fixtures)
