# Installing the client and jumbra as desktop programs, and the Debian
# package built from the same rules (scripts/package).

# The data directory is found from the executable through this relative
# path, so an installed tree can be moved as a whole.
file(RELATIVE_PATH DELVER_BINDIR_TO_DATADIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/platform_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  DELVER_BINDIR_TO_DATADIR="${DELVER_BINDIR_TO_DATADIR}"
  DELVER_FULL_DATADIR="${CMAKE_INSTALL_FULL_DATADIR}"
  DELVER_SOURCE_DATA="${CMAKE_SOURCE_DIR}/data")
target_compile_definitions(dhext PUBLIC DELVER_VERSION="${PROJECT_VERSION}")

set(DELVER_SHARE ${CMAKE_INSTALL_DATADIR}/gtkdelver)
set(JUMBRA_SHARE ${CMAKE_INSTALL_DATADIR}/jumbra)

if(TARGET gtkdelver)
  install(TARGETS gtkdelver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES data/gtkrc data/credit.xpm data/rip.xpm data/defaults.dh DESTINATION ${DELVER_SHARE})
install(FILES data/gtkdelver.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 256)
  install(FILES data/icons/gtkdelver-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME gtkdelver.png)
endforeach()
install(FILES data/icons/gtkdelver.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and the package's changelog are installed compressed, as
# man and the Debian policy expect; -n keeps the result the same each time.
find_program(GZIP gzip REQUIRED)
set(DELVER_GZ_FILES)
foreach(src docs/man/gtkdelver.6 docs/man/jumbra.6 cmake/deb/changelog)
  get_filename_component(name ${src} NAME)
  set(gz ${CMAKE_BINARY_DIR}/install/${name}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/install
                     COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${src} > ${gz}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${src})
  list(APPEND DELVER_GZ_FILES ${gz})
endforeach()
add_custom_target(delver_install_files ALL DEPENDS ${DELVER_GZ_FILES})
install(FILES ${CMAKE_BINARY_DIR}/install/gtkdelver.6.gz ${CMAKE_BINARY_DIR}/install/jumbra.6.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES cmake/deb/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/gtkdelver)

if(TARGET jumbra)
  install(TARGETS jumbra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Everything the game reads: help texts, tile sets and maps, and the
  # translations (a locale/ tree there) once they are built into it.
  install(DIRECTORY ${JUMBRA_DATA_DIR}/ DESTINATION ${JUMBRA_SHARE})
endif()

# jumbra as a service (scripts/package asks for it): the systemd unit with
# the installed program's path, and its options in /etc/default/jumbra.
# Both lie outside the prefix, so a tree installed elsewhere has neither.
set(DELVER_SYSTEMD_UNIT_DIR "" CACHE PATH "Where jumbra.service goes (empty: nowhere)")
if(TARGET jumbra AND DELVER_SYSTEMD_UNIT_DIR)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/systemd/jumbra.service)
  file(READ ${CMAKE_SOURCE_DIR}/server/systemd/jumbra.service JUMBRA_UNIT)
  string(REPLACE "/usr/games/jumbra" "${CMAKE_INSTALL_FULL_BINDIR}/jumbra" JUMBRA_UNIT "${JUMBRA_UNIT}")
  file(WRITE ${CMAKE_BINARY_DIR}/install/jumbra.service "${JUMBRA_UNIT}")
  install(FILES ${CMAKE_BINARY_DIR}/install/jumbra.service DESTINATION ${DELVER_SYSTEMD_UNIT_DIR})
  install(FILES server/systemd/jumbra.default DESTINATION /etc/default RENAME jumbra)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/deb/conffiles) # an operator's edits survive upgrades
endif()

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gtkdelver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "GtkDelver developers <gtkdelver@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GTK client for turn-based dungeon game servers")
set(CPACK_PACKAGE_DESCRIPTION "GtkDelver shows a dungeon game whose engine runs as a separate server,
speaking the DhExt protocol over pipes or TCP: the map in characters or
tiles, messages, status, menus and a radar overview. It comes with jumbra,
a small game server of its own.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
