list(APPEND fuzz_deps vyx_t_exif vyx_testkit)
