# The task XML as register-quorcap-task.ps1 fills it, for output paths that
# break naive filling ("--", which XML forbids in a comment; & < > and quotes),
# read back by a real XML parser. There is no PowerShell here: the fill is done
# by this script from the same template, as the PowerShell script's rules say
# (each mark once, each value as XML text), and the PowerShell script is read
# for those rules.
# Usage: cmake -DXMLLINT=... -DTEMPLATE=quorcap-task.xml -DSCRIPT=register-quorcap-task.ps1 -DWORK=dir -P check_task_xml.cmake
file(MAKE_DIRECTORY ${WORK})
file(READ ${TEMPLATE} template)
file(READ ${SCRIPT} script)

# The marks, and none of them inside a comment (a filled value would land there).
string(REGEX MATCHALL "{{[A-Z_]+}}" marks "${template}")
list(REMOVE_DUPLICATES marks)
list(SORT marks)
if(NOT marks STREQUAL "{{ARGUMENTS}};{{END_UTC}};{{FOLDER}};{{LAUNCH_UTC}};{{USER}}")
  message(FATAL_ERROR "${TEMPLATE}: unexpected marks ${marks}")
endif()
string(REGEX MATCHALL "<!--([^-]|-[^-])*-->" comments "${template}")
foreach(comment IN LISTS comments)
  if(comment MATCHES "{{")
    message(FATAL_ERROR "${TEMPLATE}: a mark inside a comment, where a value holding -- breaks the XML:\n${comment}")
  endif()
endforeach()

# The script's rules: every mark has a value, all filled in one pass as XML
# text, dates and numbers in the invariant culture, % refused (the refusals
# themselves are run on hostile paths by fleet/tests/test_windows_task.py).
foreach(mark IN LISTS marks)
  string(REGEX REPLACE "[{}]" "" name "${mark}")
  if(NOT script MATCHES "\n    ${name} +=")
    message(FATAL_ERROR "${SCRIPT}: no value for ${mark}")
  endif()
endforeach()
foreach(rule "\\[regex\\]::Replace\\(\\$xml, '\\\\{\\\\{\\(\\[A-Z_\\]\\+\\)\\\\}\\\\}'"
             "\\[Security\\.SecurityElement\\]::Escape\\(\\$values\\[" "InvariantCulture" "Pattern = '%'")
  if(NOT script MATCHES "${rule}")
    message(FATAL_ERROR "${SCRIPT}: lacks ${rule}")
  endif()
endforeach()
string(REGEX MATCHALL "\\.ToString\\([^)]*\\)" conversions "${script}")
foreach(conversion IN LISTS conversions)
  if(NOT conversion MATCHES "\\$invariant\\)$")
    message(FATAL_ERROR "${SCRIPT}: ${conversion} uses the station's culture")
  endif()
endforeach()
if(script MATCHES "\\.Replace\\('{{")
  message(FATAL_ERROR "${SCRIPT}: fills a mark by .Replace, where a value holding a mark is filled again")
endif()

# SecurityElement.Escape: & first, then < > " '.
function(xml_text value out)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  string(REPLACE "'" "&apos;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(fill folder escape out)
  set(path "${folder}\\run")
  set(arguments "/c \"\"C:\\quorcap\\quorcap.exe\" 1799136000 1 2 1 2 0 2 0 \"${path}\" >> \"${folder}\\quorcap.log\" 2>&1\"")
  foreach(pair "LAUNCH_UTC|2027-01-05T07:58:00Z" "END_UTC|2027-01-05T13:58:00Z" "USER|STATION-7\\R&D <lab>"
               "ARGUMENTS|${arguments}" "FOLDER|${folder}")
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} name)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${pair}" ${bar} -1 value)
    if(escape)
      xml_text("${value}" value)
    endif()
    set(value_${name} "${value}")
  endforeach()
  # One pass, as the script's regex replace: a filled value is not looked at again.
  set(rest "${template}")
  set(xml "")
  while(rest MATCHES "^(.*){{([A-Z_]+)}}(.*)$")
    # MATCHES is greedy: the last mark first, so build from the end.
    set(xml "${value_${CMAKE_MATCH_2}}${CMAKE_MATCH_3}${xml}")
    set(rest "${CMAKE_MATCH_1}")
  endwhile()
  set(xml "${rest}${xml}")
  set(${out} "${xml}" PARENT_SCOPE)
  set(arguments "${arguments}" PARENT_SCOPE)
endfunction()

function(parse file out_rc out_text)
  execute_process(COMMAND ${XMLLINT} --noout ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "${err}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(folder "D:\\captures\\0105--rerun" "D:\\captures\\R&D <b> 'quoted'" "D:\\captures\\a-->b" "D:\\captures\\{{FOLDER}}")
  math(EXPR index "${index} + 1")
  fill("${folder}" ON xml)
  file(WRITE ${WORK}/filled-${index}.xml "${xml}")
  parse(${WORK}/filled-${index}.xml rc err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the task XML filled for ${folder} is not well-formed:\n${err}")
  endif()
  # What Task Scheduler reads back is the value itself.
  execute_process(COMMAND ${XMLLINT} --xpath "string(//*[local-name()='Arguments'])" ${WORK}/filled-${index}.xml
                  OUTPUT_VARIABLE read_back RESULT_VARIABLE rc)
  string(REGEX REPLACE "\n$" "" read_back "${read_back}")
  if(NOT rc EQUAL 0 OR NOT read_back STREQUAL arguments)
    message(FATAL_ERROR "${folder}: Arguments read back as [${read_back}], filled as [${arguments}]")
  endif()
  message(STATUS "${folder}: well-formed, Arguments read back unchanged")
endforeach()

# The parser is a real one: the same values unescaped are refused.
fill("D:\\captures\\R&D" OFF xml)
file(WRITE ${WORK}/unescaped.xml "${xml}")
parse(${WORK}/unescaped.xml rc err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${XMLLINT} accepted an unescaped &: it cannot tell a broken task XML")
endif()
