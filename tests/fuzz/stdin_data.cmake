halvo_fuzz_target(stdin_data LIBS halvo_syslib)
