halvo_fuzz_target(idn LIBS halvo_idn halvo_syslib)
