# Installation under the usual prefix, and the Debian package built from it with CPack.
include(GNUInstallDirs)

set(DIRECTORY_PACKAGE_NAME directory-tools)

install(TARGETS crewlist rollcall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages are installed compressed, as Debian policy wants them and man reads them anyway; -n keeps
# the timestamp and name out of the archive so the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_archives)
foreach(page crewlist.1 rollcall.1)
  set(archive ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${archive}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_archives ${archive})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_archives})
install(FILES ${man_archives} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES schema/crewlist.schema.json schema/rollcall.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${DIRECTORY_PACKAGE_NAME})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DIRECTORY_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DIRECTORY_PACKAGE_NAME})
# The version that the programs' --version prints.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "directory-tools maintainers")
set(DIRECTORY_PACKAGE_MAINTAINER "directory-tools maintainers <maintainers@users.noreply.c-seed-a307899e.example>"
    CACHE STRING "Name and mail address for the Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${DIRECTORY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the persons and projects of an LDAP directory as JSON")
# Wrapped for the control file, where CPack indents each line.
set(CPACK_PACKAGE_DESCRIPTION [[
Two small command-line programs for scripts: rollcall prints every person
below ou=people, crewlist every project below ou=projects with the persons
related to it, each as one line of compact JSON. They take the server from the
system's OpenLDAP client configuration, authenticate with SASL EXTERNAL and a
TLS client certificate, and learn the base DN from the server's Who am I?
answer.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the programs are linked with into the packages that ship them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
