# libhalvoauxprop loaded by the real SASL library (libsasl2's server API and
# saslpluginviewer) from the build directory, with passwd.db at its fixed
# location inside the sandbox. In the checked builds the plug-in carries the
# sanitizer runtime, which programs built without it (saslpluginviewer,
# Postfix's smtpd) cannot load; there only the test programs built with it
# load the plug-in.
halvo_test(auxprop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auxprop_test.cpp
  LIBS halvo_authdb halvo_process PkgConfig::SASL2 ${CMAKE_DL_LIBS} SQLite::SQLite3
  SANDBOX SANDBOX_OPTIONS --syslog)
target_compile_definitions(auxprop_test PRIVATE
  HALVO_AUXPROP_PLUGIN="$<TARGET_FILE:halvoauxprop>"
  HALVO_AUXPROP_PLUGIN_DIR="$<TARGET_FILE_DIR:halvoauxprop>"
  HALVO_SASL_SYSTEM_PLUGIN_DIR="${HALVO_SASL_PLUGIN_DIR}")
add_dependencies(auxprop_test halvoauxprop)

halvo_test(auxprop_syslog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auxprop_syslog_test.cpp
  LIBS PkgConfig::SASL2 ${CMAKE_DL_LIBS}
  SANDBOX SANDBOX_OPTIONS --syslog)
target_compile_definitions(auxprop_syslog_test PRIVATE HALVO_AUXPROP_PLUGIN="$<TARGET_FILE:halvoauxprop>")
add_dependencies(auxprop_syslog_test halvoauxprop)

# Postfix's smtpd with the plug-in installed by the install step, asked by
# swaks (Postfix's programs cannot load a plug-in built with the sanitizers).
if(NOT HALVO_SANITIZE)
  halvo_test(auxprop_smtpd_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/auxprop_smtpd_test.cpp
    LIBS halvo_authdb halvo_process
    SANDBOX SANDBOX_OPTIONS --net)
  target_compile_definitions(auxprop_smtpd_test PRIVATE
    HALVO_CMAKE_COMMAND="${CMAKE_COMMAND}"
    HALVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HALVO_SASL_SYSTEM_PLUGIN_DIR="${HALVO_SASL_PLUGIN_DIR}")
  add_dependencies(auxprop_smtpd_test halvoauxprop)
endif()

# The plug-in ends no host and throws into none. (A checked build carries the
# sanitizer runtime's own exits.)
if(NOT HALVO_SANITIZE)
  halvo_script_test(auxprop_host_kept_running
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/host_kept_running.sh $<TARGET_FILE:halvoauxprop>)
endif()
