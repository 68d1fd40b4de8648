halvo_fuzz_target(name_checks LIBS halvo_names)
