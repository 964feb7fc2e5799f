list(APPEND t_cmds_deps vyx_t_sqlite vyx_t_config vyx_t_utils dep::crypto)
list(APPEND t_cmds_deps vyx_t_face)
