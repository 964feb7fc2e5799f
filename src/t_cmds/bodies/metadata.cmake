# The metadata module: XMP import, sidecar indexes, embedded metadata.
list(APPEND t_cmds_deps vyx_metadata)
