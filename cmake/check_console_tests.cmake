# cmake -DSCRIPT=<script(1)> -DEMULATOR=<wine-run> -DPROGRAM=<test.exe> -DFILTER=<gtest filter> -DREPORT=<json>
#       -P check_console_tests.cmake
# Runs Windows tests under Wine on a pseudo-terminal, so that they have a console
# and console control events (Ctrl+C) reach the processes on it (the report is
# written through Wine's Z: drive, the whole Linux file system). Here a skipped
# test fails: these tests exist to run where the events can be delivered.
file(REMOVE ${REPORT})
execute_process(
  COMMAND ${SCRIPT} -qefc "'${EMULATOR}' '${PROGRAM}' '--gtest_filter=${FILTER}' '--gtest_output=json:Z:${REPORT}'" /dev/null
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# The console output carries Wine's cursor controls; the report says what ran.
if(NOT EXISTS ${REPORT})
  string(ASCII 27 escape)
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[a-zA-Z]" "" out "${out}")
  message(FATAL_ERROR "no test report (exit ${rc}):\n${out}")
endif()
file(READ ${REPORT} report)
string(JSON count GET "${report}" tests)
string(JSON failures GET "${report}" failures)
if(count EQUAL 0)
  message(FATAL_ERROR "no test matched ${FILTER}")
endif()
if(NOT rc EQUAL 0 OR NOT failures EQUAL 0)
  message(FATAL_ERROR "failed (exit ${rc}):\n${report}")
endif()
string(JSON suites LENGTH "${report}" testsuites)
math(EXPR last_suite "${suites} - 1")
foreach(suite RANGE ${last_suite})
  string(JSON cases LENGTH "${report}" testsuites ${suite} testsuite)
  math(EXPR last_case "${cases} - 1")
  foreach(case RANGE ${last_case})
    string(JSON result GET "${report}" testsuites ${suite} testsuite ${case} result)
    if(NOT result STREQUAL "COMPLETED")
      string(JSON name GET "${report}" testsuites ${suite} testsuite ${case} name)
      message(FATAL_ERROR "${name}: ${result}, although it had a console:\n${report}")
    endif()
  endforeach()
endforeach()
message(STATUS "${count} tests ran on a console and passed")
