list(APPEND t_cmds_deps vyx_t_edit vyx_t_preview vyx_clipboard)
