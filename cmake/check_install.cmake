# cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=<path below PREFIX> [-DEMULATOR=...] -P check_install.cmake
# Installs the build into an empty prefix and treats it as a station: the
# program must not start without a card library, and the installed README's
# rehearsal (copy the simulated card in, run, delete it) must record.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(PROGRAM MATCHES "\\.exe$")
  set(readme ${PREFIX}/README.md)
  set(documented_root "C:\\quorcap")
  set(card Velmor_ADCardx64.dll)
else()
  file(GLOB readme ${PREFIX}/share/doc/*/README.md)
  set(documented_root /opt/quorcap)
  file(GLOB card RELATIVE ${PREFIX} ${PREFIX}/lib*/simulated)
  string(REPLACE "/simulated" "/libVelmor_ADCardx64.so" card "${card}")
endif()
quorcap_check_no_card(${PREFIX}/${PROGRAM} "${EMULATOR}")
quorcap_check_rehearsal(README ${readme} ROOT ${PREFIX} DOCUMENTED_ROOT ${documented_root}
                        EMULATOR "${EMULATOR}" RECORDING rehearsal/run1 CARD ${card})
file(REMOVE_RECURSE ${PREFIX})
