list(APPEND fuzz_deps vyx_metadata)
