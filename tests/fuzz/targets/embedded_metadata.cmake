list(APPEND fuzz_deps vyx_metadata vyx_testkit)
