# The install step of the whole system, run for real in the sandbox (its
# /usr, /var and /etc are private overlays): paths, directories, the
# tmpfiles.d entry through systemd-tmpfiles, the handlers database made,
# kept and refused, and DESTDIR.
halvo_script_test(install_step
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_step.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
  SANDBOX)
