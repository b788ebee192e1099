# cmake -DEMULATOR=<wine-run> -DPROGRAM=<quorcap.exe> -DWORK=<folder> -P check_windows_path.cmake
# Windows hands quorcap its arguments in the station's ANSI code page. Under Wine
# that code page follows LANG: en_US.UTF-8 gives 1252, zh_CN.UTF-8 gives 936.
# A path the code page cannot hold is refused before the card is opened; one it
# can hold (GBK on a Chinese station) reaches the card library byte for byte.
# Exits 77 (skipped) where the locales cannot be made.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/locales "${WORK}/数据")
foreach(locale zh_CN en_US)
  execute_process(COMMAND localedef -i ${locale} -f UTF-8 ${WORK}/locales/${locale}.UTF-8
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${WORK}/locales/${locale}.UTF-8/LC_CTYPE)
    message("localedef cannot make ${locale}.UTF-8: skipped")
    cmake_language(EXIT 77)
  endif()
endforeach()

string(REPLACE "/" "\\" windows_work "Z:${WORK}")
set(path "${windows_work}\\数据\\run")
function(run_in locale)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LOCPATH=${WORK}/locales LANG=${locale}.UTF-8 LC_ALL=
            QUORCAP_SIM_LOG=${WORK}/${locale}.log QUORCAP_SIM_PACE=off
            ${EMULATOR} ${PROGRAM} 0 1 2 1 1 0 1 0 ${path}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Code page 1252 has no 数据: refused, nothing printed, the card never touched.
run_in(en_US)
if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "quorcap: the output path has characters that this station's code page \\(1252\\) cannot hold" OR EXISTS ${WORK}/en_US.log)
  message(FATAL_ERROR "code page 1252: expected a refusal, got exit ${rc}:\n${out}${err}")
endif()

# Code page 936 holds it: the card library receives the GBK bytes (4 for 数据).
run_in(zh_CN)
string(LENGTH "${path}" utf8_length)
math(EXPR gbk_length "${utf8_length} - 2")
file(STRINGS ${WORK}/zh_CN.log paths REGEX "setFilePath")
if(NOT rc EQUAL 0 OR NOT paths MATCHES "length=${gbk_length} channel=0" OR NOT EXISTS "${WORK}/数据/run_ch0.sigmf-data")
  message(FATAL_ERROR "code page 936: expected the GBK path (${gbk_length} bytes), got exit ${rc}:\n${paths}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "refused under code page 1252; ${gbk_length} GBK bytes under 936")
