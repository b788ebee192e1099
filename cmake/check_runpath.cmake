# cmake -DREADELF=... -DPROGRAM=<file> -DEXPECTED=<runpath> -DLIBRARY=<card library> -P check_runpath.cmake
# The program's RUNPATH is exactly the expected relative one (no absolute build
# path, no empty entry, which the loader reads as the current folder), and a copy
# of the program without a card library beside it does not start, even from a
# working folder that holds one.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed")
endif()
string(REGEX MATCH "Library runpath: \\[([^]]*)\\]" found "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL EXPECTED)
  message(FATAL_ERROR "RUNPATH is '${CMAKE_MATCH_1}', expected '${EXPECTED}'")
endif()

string(RANDOM LENGTH 8 tag)
set(work ${CMAKE_CURRENT_BINARY_DIR}/runpath-check-${tag})
file(MAKE_DIRECTORY ${work}/alone ${work}/cwd)
file(COPY ${PROGRAM} DESTINATION ${work}/alone)
file(COPY ${LIBRARY} DESTINATION ${work}/cwd)
get_filename_component(name ${PROGRAM} NAME)
execute_process(COMMAND ${work}/alone/${name} 0 1 2 1 1 0 1 0 ${work}/cwd/run
  WORKING_DIRECTORY ${work}/cwd RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${work})
if(rc EQUAL 0 OR NOT err MATCHES "libVelmor_ADCardx64")
  message(FATAL_ERROR "a copy without a card library ran (exit ${rc}): ${out}${err}")
endif()
message(STATUS "RUNPATH ${CMAKE_MATCH_1}; a lone copy does not start: ${err}")
