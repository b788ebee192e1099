# cmake -DBUILD_DIR=... -DPREFIX=... -DDOCS=<folder below PREFIX> -DDOCUMENTED_ROOT=... -P check_doc_links.cmake
# Installs the build and checks that every file the installed station documents
# name is in the installed folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(docs ${PREFIX}/${DOCS})
quorcap_check_doc_links(ROOT ${PREFIX} DOCUMENTED_ROOT ${DOCUMENTED_ROOT}
                        DOCUMENTS ${docs}/README.md ${docs}/operator-guide.md ${docs}/card-library.md)
file(REMOVE_RECURSE ${PREFIX})
