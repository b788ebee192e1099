# cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=<path below PREFIX> [-DEMULATOR=...] [-DCONFIG=...]
#       -P check_install.cmake
# Installs the build into an empty prefix and runs a short capture on the
# simulated card from there: the installed program must find the installed card
# library by itself.
file(REMOVE_RECURSE ${PREFIX})
set(config_option)
if(CONFIG)
  set(config_option --config ${CONFIG})  # multi-configuration generators (Visual Studio)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_option} OUTPUT_QUIET
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(MAKE_DIRECTORY ${PREFIX}/capture)
set(base ${PREFIX}/capture/run)
execute_process(
  COMMAND ${EMULATOR} ${PREFIX}/${PROGRAM} 0 1 2 4 1 0 1 0 ${base}
  WORKING_DIRECTORY /
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed quorcap exited with ${rc}: ${err}")
endif()
file(SIZE ${base}_ch0.sigmf-data size)
if(NOT size EQUAL 2000000 OR NOT EXISTS ${base}_ch0.sigmf-meta)
  message(FATAL_ERROR "the installed quorcap stored ${size} bytes, expected 2000000")
endif()
file(REMOVE_RECURSE ${PREFIX})
