# Install layout and release packages. The simulated card is installed in a
# folder of its own, never where the program looks for the card library, so a
# station that was not given the vendor's library does not start rather than
# record synthetic data.
# Linux: bin/quorcap, which loads the card library from beside itself or from
#        lib/ (by full path, no RUNPATH); lib/simulated/libVelmor_ADCardx64.so,
#        share/man/man1/quorcap.1, share/doc/quorcap/ (the station README, guide,
#        licence and notices).
# Windows: one flat folder: quorcap.exe, the documents, simulated\Velmor_ADCardx64.dll.
include(GNUInstallDirs)

if(WIN32)
  set(quorcap_bin_dir .)
  set(quorcap_sim_dir simulated)
  set(quorcap_doc_dir .)
  set(station_readme docs/station-readme.md)
else()
  set(quorcap_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(quorcap_sim_dir ${CMAKE_INSTALL_LIBDIR}/simulated)
  set(quorcap_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(station_readme docs/station-readme-linux.md)
endif()

install(TARGETS quorcap RUNTIME DESTINATION ${quorcap_bin_dir})
install(TARGETS velmor_adcard
  RUNTIME DESTINATION ${quorcap_sim_dir}
  LIBRARY DESTINATION ${quorcap_sim_dir})
install(FILES ${station_readme} DESTINATION ${quorcap_doc_dir} RENAME README.md)
install(FILES LICENSE THIRD-PARTY-NOTICES.txt docs/card-library.md docs/operator-guide.md docs/timeline.png
        DESTINATION ${quorcap_doc_dir})
install(FILES sim/README.md DESTINATION ${quorcap_doc_dir} RENAME simulated-card.md)
if(WIN32)
  # The clean stop for runs without a console (a scheduled task's), and the
  # task definition with the script that fills and registers it.
  install(FILES scripts/station/stop-quorcap.ps1 scripts/station/quorcap-task.xml
                scripts/station/register-quorcap-task.ps1 DESTINATION ${quorcap_bin_dir})
endif()
if(NOT WIN32)
  install(FILES docs/quorcap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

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
# Both unpack flat: into C:\quorcap the program is C:\quorcap\quorcap.exe, into
# /opt/quorcap it is /opt/quorcap/bin/quorcap, as the station READMEs say.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
