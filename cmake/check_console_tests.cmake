# cmake -DSCRIPT=<script(1)> -DEMULATOR=<wine-run> -DPROGRAM=<test.exe> -DFILTER=<gtest filter> -DXML=<report>
#       -P check_console_tests.cmake
# Runs Windows tests under Wine on a pseudo-terminal, so that they have a console
# and console control events (Ctrl+C) reach the processes on it (the report is
# written through Wine's Z: drive, the whole Linux file system). Here a skipped
# test fails: these tests exist to run where the events can be delivered.
file(REMOVE ${XML})
execute_process(
  COMMAND ${SCRIPT} -qefc "'${EMULATOR}' '${PROGRAM}' '--gtest_filter=${FILTER}' '--gtest_output=xml:Z:${XML}'" /dev/null
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# The console output carries Wine's cursor controls; the report says what ran.
if(NOT EXISTS ${XML})
  string(REGEX REPLACE "\x1b\\[[0-9;?]*[a-zA-Z]" "" out "${out}")
  message(FATAL_ERROR "no test report (exit ${rc}):\n${out}")
endif()
file(READ ${XML} report)
string(REGEX MATCHALL "<testcase [^>]*name=\"[^\"]*\"" ran "${report}")
list(LENGTH ran count)
if(count EQUAL 0)
  message(FATAL_ERROR "no test matched ${FILTER}")
endif()
if(report MATCHES "result=\"skipped\"" OR report MATCHES "<skipped")
  message(FATAL_ERROR "a test was skipped although it had a console:\n${report}")
endif()
if(NOT rc EQUAL 0 OR report MATCHES "<failure")
  message(FATAL_ERROR "failed (exit ${rc}):\n${report}")
endif()
message(STATUS "${count} tests ran on a console and passed")
