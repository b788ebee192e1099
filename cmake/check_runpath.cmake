# cmake -DREADELF=... -DPROGRAM=<file> -DLIBRARY=<card library> -P check_runpath.cmake
# The program neither imports the card library nor carries a RUNPATH (an empty
# entry would be the current folder, a build path would reach back for the
# simulated card): it loads the library itself, by full path, from its own
# folder or ../lib. A copy without a card library beside it does not start, even
# from a working folder that holds one or with one on LD_LIBRARY_PATH.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed")
endif()
if(dynamic MATCHES "Library (run|r)path: \\[([^]]*)\\]")
  message(FATAL_ERROR "${PROGRAM} carries a search path for libraries: '${CMAKE_MATCH_2}'")
endif()
if(dynamic MATCHES "Shared library: \\[libVelmor_ADCardx64")
  message(FATAL_ERROR "${PROGRAM} imports the card library; the loader would search for it")
endif()

string(RANDOM LENGTH 8 tag)
set(work ${CMAKE_CURRENT_BINARY_DIR}/runpath-check-${tag})
file(MAKE_DIRECTORY ${work}/alone ${work}/cwd)
file(COPY ${PROGRAM} DESTINATION ${work}/alone)
file(COPY ${LIBRARY} DESTINATION ${work}/cwd)
get_filename_component(name ${PROGRAM} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${work}/cwd ${work}/alone/${name} 0 1 2 1 1 0 1 0 ${work}/cwd/run
  WORKING_DIRECTORY ${work}/cwd RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${work})
if(NOT rc EQUAL 1 OR NOT err MATCHES "^quorcap: cannot load the card library [^\n]*/alone/libVelmor_ADCardx64\\.so")
  message(FATAL_ERROR "a copy without a card library ran or said something else (exit ${rc}): ${out}${err}")
endif()
message(STATUS "no RUNPATH, no import of the card library; a lone copy does not start: ${err}")
