list(APPEND t_cmds_deps vyx_t_similar)
