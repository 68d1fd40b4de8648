halvo_fuzz_target(parse_ushort LIBS halvo_net)
