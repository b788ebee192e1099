# cmake -DSCRIPT=<script(1)> -DEMULATOR=<wine-run> -DPROGRAM=<quorcap.exe> -DWORK=<folder>
#       -P check_console_text.cmake
# Runs quorcap.exe under Wine on a pseudo-terminal, so that its standard output
# and error are a console, and checks the text the console shows: the messages
# (written with WriteConsoleW) and the status line, in the order they came.
# Wine shows the console in the character set of LANG, here UTF-8.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(TIMESTAMP now "%s" UTC)
math(EXPR start "${now} + 3")
execute_process(
  COMMAND ${SCRIPT} -qefc "env LANG=C.UTF-8 TZ=UTC0 '${EMULATOR}' '${PROGRAM}' ${start} 1 2 4 1 0 1 0 'Z:${WORK}/cap'"
          /dev/null
  RESULT_VARIABLE rc OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
# Wine draws the console with cursor controls, blanks included: compare the
# text with both taken out.
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9;?]*[a-zA-Z]" "" shown "${shown}")
string(REPLACE " " "" shown "${shown}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quorcap exited with ${rc} on a console:\n${shown}")
endif()

# The messages in order, each after the one before it; the status line's
# countdown between the start message and the last.
set(position 0)
foreach(text "开始打开采集板块" "采集板块打开成功" "等待开始时间：" "距开始00:00:0" "采集完成，退出")
  string(SUBSTRING "${shown}" ${position} -1 rest)
  string(FIND "${rest}" "${text}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the console did not show \"${text}\" where expected:\n${shown}")
  endif()
  math(EXPR position "${position} + ${found}")
endforeach()
if(NOT shown MATCHES "等待开始时间：[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]\r?\n")
  message(FATAL_ERROR "the start message shows no 14-digit stamp:\n${shown}")
endif()
# The status line is cleared before the last message: the cursor goes back to
# the line's start (a carriage return) after its last text, and none follows.
string(FIND "${shown}" "采集完成，退出" finished REVERSE)
string(FIND "${shown}" "距开始" last_countdown REVERSE)
string(FIND "${shown}" "采集中" last_acquiring REVERSE)
set(last_status ${last_countdown})
if(last_acquiring GREATER last_status)
  set(last_status ${last_acquiring})
endif()
if(last_status GREATER finished)
  message(FATAL_ERROR "the status line was shown after the last message:\n${shown}")
endif()
math(EXPR between "${finished} - ${last_status}")
string(SUBSTRING "${shown}" ${last_status} ${between} cleared)
if(NOT cleared MATCHES "\r")
  message(FATAL_ERROR "the last message was written onto the status line, which was not cleared:\n${shown}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the console showed the messages and the status line in order")
