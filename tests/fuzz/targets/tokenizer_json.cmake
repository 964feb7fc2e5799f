list(APPEND fuzz_deps vyx_t_ai)
