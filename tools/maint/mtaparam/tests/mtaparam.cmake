# mtaparam run in the sandbox with the real postconf on the private main.cf.
halvo_test(mtaparam_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mtaparam_test.cpp
  LIBS halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mtaparam_test PRIVATE HALVO_MTAPARAM="$<TARGET_FILE:mtaparam>")
add_dependencies(mtaparam_test mtaparam)
