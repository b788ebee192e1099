# cmake -DWINDRES=... -DIMAGE=quorcap.exe -DVERSION=x.y.z -P check_version_resource.cmake
# Reads the resources back from the built image: the version a station's
# Properties dialog shows, and the manifest's assembly version, must both be
# the project's version.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} -i ${IMAGE} -O rc OUTPUT_VARIABLE rc_text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${IMAGE}")
endif()
string(REPLACE "." ", " numeric "${VERSION}")
set(expected
  "FILEVERSION ${numeric}, 0"
  "PRODUCTVERSION ${numeric}, 0"
  "VALUE \"FileVersion\", \"${VERSION}\""
  "VALUE \"ProductVersion\", \"${VERSION}\""
  "VALUE \"ProductName\", \"quorcap\""
  "VALUE \"FileDescription\", \""
  "assemblyIdentity type=\"\"win32\"\" name=\"\"quorcap\"\" version=\"\"${VERSION}.0\"\""
  "<longPathAware xmlns=\"\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\">true</longPathAware>"
  "requestedExecutionLevel level=\"\"asInvoker\"\"")
foreach(text IN LISTS expected)
  string(FIND "${rc_text}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${IMAGE} lacks ${text}; its resources:\n${rc_text}")
  endif()
endforeach()
