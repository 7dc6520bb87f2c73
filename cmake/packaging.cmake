# Installation under the usual prefix, and the Debian package built from it with CPack.
include(GNUInstallDirs)

set(DIRECTORY_PACKAGE_NAME directory-tools)

install(TARGETS crewlist rollcall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog are installed compressed, as Debian policy wants them (man and zless
# read them anyway); -n keeps the timestamp and name out of the archive so the package is
# reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_files)
function(add_compressed source archive)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${archive}
    DEPENDS ${source}
    VERBATIM)
  set(compressed_files ${compressed_files} ${archive} PARENT_SCOPE)
endfunction()
foreach(page crewlist.1 rollcall.1)
  add_compressed(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/compressed/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/compressed/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The version is the upstream one, without a Debian revision: a native package, whose changelog
# is changelog.gz. Its first entry names the version that CMake builds.
set(package_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DIRECTORY_PACKAGE_NAME})
add_compressed(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/compressed/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/compressed/changelog.gz DESTINATION ${package_doc_dir})
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})

install(FILES schema/crewlist.schema.json schema/rollcall.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${DIRECTORY_PACKAGE_NAME})
install(FILES README.md cmake/debian/copyright DESTINATION ${package_doc_dir})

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
# The documentation has the admin check the server with ldapwhoami, and failed searches are
# reported with an ldapsearch command that repeats them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ldap-utils)
include(CPack)
