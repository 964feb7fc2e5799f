list(APPEND t_cmds_deps vyx_t_sqlite vyx_t_fileops vyx_t_config)
