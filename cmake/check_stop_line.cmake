# The one-line PowerShell stop that README.md and the operator guide give. No
# PowerShell here: the line is read, and its event name expanded as PowerShell
# expands a double-quoted string, for quorcap processes 4242 and 77 while the
# PowerShell itself is process 9000 ($pid, PowerShell's own automatic variable).
# Usage: cmake -DDOCS="README.md;docs/operator-guide.md" -P check_stop_line.cmake
set(documented "")
foreach(doc IN LISTS DOCS)
  file(STRINGS ${doc} lines REGEX "EventWaitHandle\\]::OpenExisting")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${doc}: ${count} one-line stops, expected 1")
  endif()
  string(REGEX MATCH "`[^`]*OpenExisting[^`]*`" line "${lines}")
  if(documented AND NOT line STREQUAL documented)
    message(FATAL_ERROR "${doc} gives another stop line than the others:\n${line}\n${documented}")
  endif()
  set(documented "${line}")
endforeach()

# The processes it walks are quorcap's, each reached as $_ .
if(NOT documented MATCHES "^`Get-Process quorcap \\| ForEach-Object {")
  message(FATAL_ERROR "the stop line does not walk the quorcap processes: ${documented}")
endif()
string(REGEX MATCH "OpenExisting\\(\"([^\"]*)\"\\)" opened "${documented}")
set(name "${CMAKE_MATCH_1}")
# Expanded for each quorcap process, with PowerShell's own $pid at 9000.
foreach(id 4242 77)
  set(expanded "${name}")
  string(REPLACE "$($_.Id)" "${id}" expanded "${expanded}")
  string(REGEX REPLACE "\\$[Pp][Ii][Dd]([^A-Za-z0-9_]|$)" "9000\\1" expanded "${expanded}")
  if(NOT expanded STREQUAL "Global\\quorcap-stop-${id}")
    message(FATAL_ERROR "for quorcap process ${id} the stop line opens ${expanded}, not Global\\quorcap-stop-${id}")
  endif()
endforeach()
if(NOT documented MATCHES "\\.Set\\(\\)" OR NOT documented MATCHES "\\.(Close|Dispose)\\(\\)")
  message(FATAL_ERROR "the stop line must set the event and close its handle: ${documented}")
endif()
message(STATUS "stop line: opens Global\\quorcap-stop-<the quorcap process's id>, sets and closes it")
