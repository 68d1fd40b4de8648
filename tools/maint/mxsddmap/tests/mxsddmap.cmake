# mxsddmap run whole in the sandbox: its input lines become services of the
# real master.cf (read back by the real postconf) and records of the real
# postmap; the Postfix restart is logged by the wrapper of the init script
# while a real master runs in a private network.
halvo_test(mxsddmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxsddmap_test.cpp
  LIBS halvo_tools_sdd halvo_process halvo_syslib
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX
  SANDBOX_OPTIONS --net
  # Each case starts a master and runs the real peers: split so that no
  # entry nears its time limit on a loaded machine.
  SPLIT "MxsddmapTest.InputWithoutAcceptedLinesEmptiesTheMapAndLeavesMasterCf"
        "MxsddmapTest.InstallerDebugShowsTheStepsAndEachLine"
        "MxsddmapTest.AFailure*:MxsddmapTest.IPv6*:MxsddmapTest.AFailedRestart*")
target_compile_definitions(mxsddmap_test PRIVATE HALVO_MXSDDMAP="$<TARGET_FILE:mxsddmap>")
add_dependencies(mxsddmap_test mxsddmap)

# The input-line parser.
halvo_test(mxsddmap_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdd_input_line_test.cpp
  LIBS halvo_mxsddmap_input)
