# cmake --install: the programs in bin/, the pages in share/velorin/html, the
# documentation in share/doc/velorin, the systemd unit with its user and state folder.
include(GNUInstallDirs)

# The installed server finds the installed pages relative to its own file, so that an
# installation can be moved (or made with --prefix) without rebuilding.
file(RELATIVE_PATH VELORIN_INSTALLED_HTML /velorin/${CMAKE_INSTALL_BINDIR}
     /velorin/${CMAKE_INSTALL_DATADIR}/velorin/html)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/base/paths.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VELORIN_INSTALLED_HTML="${VELORIN_INSTALLED_HTML}")

install(TARGETS velorin-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velorin/html)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The reverse proxy in front of the server, as README's "Running on the internet" has it.
install(FILES ${CMAKE_SOURCE_DIR}/dist/nginx.conf DESTINATION ${CMAKE_INSTALL_DOCDIR})

# systemd looks in lib/ of /usr and /usr/local whatever the distribution's libdir is.
install(FILES ${CMAKE_SOURCE_DIR}/dist/velorin.sysusers DESTINATION lib/sysusers.d RENAME velorin.conf)
install(FILES ${CMAKE_SOURCE_DIR}/dist/velorin.tmpfiles DESTINATION lib/tmpfiles.d RENAME velorin.conf)
# The unit names the program by its installed path: written at install time, so that
# --prefix is honoured.
install(CODE "
  set(unit_template \"${CMAKE_SOURCE_DIR}/dist/velorin.service.in\")
  set(VELORIN_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(VELORIN_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(unit_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/velorin.service\")
  message(STATUS \"Installing: \${unit_file}\")
  configure_file(\${unit_template} \${unit_file} @ONLY)
")
