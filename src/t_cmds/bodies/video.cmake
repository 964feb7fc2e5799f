list(APPEND t_cmds_deps vyx_t_cache_storage vyx_t_http vyx_t_video)
