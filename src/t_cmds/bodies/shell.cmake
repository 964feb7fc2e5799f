list(APPEND t_cmds_deps vyx_platform vyx_t_utils)
