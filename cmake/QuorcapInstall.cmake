# Install layout and release packages.
# Linux: bin/quorcap, lib/libVelmor_ADCardx64.so (found through RUNPATH $ORIGIN:$ORIGIN/../lib),
#        share/man/man1/quorcap.1, share/doc/quorcap/.
# Windows: one flat folder, the card library beside quorcap.exe as Windows looks for it.
include(GNUInstallDirs)

if(WIN32)
  set(quorcap_bin_dir .)
  set(quorcap_lib_dir .)
  set(quorcap_doc_dir .)
else()
  set(quorcap_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(quorcap_lib_dir ${CMAKE_INSTALL_LIBDIR})
  set(quorcap_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set_target_properties(quorcap PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS quorcap RUNTIME DESTINATION ${quorcap_bin_dir})
install(TARGETS velmor_adcard
  RUNTIME DESTINATION ${quorcap_lib_dir}
  LIBRARY DESTINATION ${quorcap_lib_dir})
install(FILES README.md docs/card-library.md docs/operator-guide.md docs/timeline.png
        DESTINATION ${quorcap_doc_dir})
if(NOT WIN32)
  install(FILES docs/quorcap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES sim/README.md DESTINATION ${quorcap_doc_dir} RENAME simulated-card.md)

set(CPACK_PACKAGE_NAME quorcap)
set(CPACK_PACKAGE_VENDOR quorcap)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorcap-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME quorcap-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
