halvo_fuzz_target(oxa_conf LIBS halvo_syslib)
