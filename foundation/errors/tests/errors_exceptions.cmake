halvo_test(errors_system_error_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_error_test.cpp
  LIBS halvo_errors)

halvo_test(errors_traceable_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/traceable_test.cpp
  LIBS halvo_errors)

halvo_test(errors_postfix_fs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postfix_fs_error_test.cpp
  LIBS halvo_errors)

# Every exception type of the library and of tools/common in the one family.
halvo_test(errors_family_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_family_test.cpp
  LIBS halvo_errors halvo_idn halvo_mail halvo_tools_features halvo_tools_options)
