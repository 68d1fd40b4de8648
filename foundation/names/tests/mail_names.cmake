halvo_test(names_mail_names_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_names_test.cpp
  LIBS halvo_names)
