list(APPEND fuzz_deps vyx_t_http vyx_framework vyx_testkit)
