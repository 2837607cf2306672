# Manual pages (scdoc sources rendered at build time), the install rules
# (GNUInstallDirs) and the Debian package (CPack). Included by the top level
# after every program target exists.

set(morq_programs morq morq-index morq-hook)
set(morq_installed_programs "")
foreach(program ${morq_programs})
  if(TARGET ${program})
    list(APPEND morq_installed_programs ${program})
  endif()
endforeach()

# Manual pages: docs/man/NAME.SECTION.scd, with @PROJECT_VERSION@ filled in,
# rendered to NAME.SECTION and compressed as Debian wants (gzip -9n).
set(morq_man_pages morq.1 morq-index.1 morq-hook.1 morq.cfg.5)
find_program(SCDOC_PROGRAM scdoc)
set(MORQ_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(morq_rendered_pages "")
if(SCDOC_PROGRAM)
  foreach(page ${morq_man_pages})
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(filled ${MORQ_MAN_DIR}/${page}.scd)
    configure_file(${source} ${filled} @ONLY)
    add_custom_command(
      OUTPUT ${MORQ_MAN_DIR}/${page} ${MORQ_MAN_DIR}/${page}.gz
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\" && gzip -9nc \"$2\" > \"$2.gz\""
              ${SCDOC_PROGRAM} ${filled} ${MORQ_MAN_DIR}/${page}
      DEPENDS ${filled}
      COMMENT "Rendering the manual page ${page}"
      VERBATIM)
    list(APPEND morq_rendered_pages ${MORQ_MAN_DIR}/${page})
    string(REGEX MATCH "[0-9]+$" section ${page})
    if(page STREQUAL "morq-hook.1" AND NOT TARGET morq-hook)
      continue()
    endif()
    install(FILES ${MORQ_MAN_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(man ALL DEPENDS ${morq_rendered_pages})
else()
  message(WARNING "scdoc not found (apt-get install scdoc): the manual pages are not built")
endif()

install(TARGETS ${morq_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Host recipes and the commented sample MORQ.CFG and MORQ.INI.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        USE_SOURCE_PERMISSIONS)
# The samples name the programs as a package installs them (/usr/bin/morq,
# /usr/bin/morq-hook); the installed copies name them where this install puts
# them, the prefix of the install itself (`cmake --install --prefix P` too),
# so that a wrapper or host line copied from them runs. glFTPd's line names
# the program inside its chroot and stays.
set(MORQ_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(MORQ_BINDIR ${CMAKE_INSTALL_BINDIR})
set(morq_name_programs [[
  set(docdir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@MORQ_DOCDIR@")
  file(GLOB_RECURSE samples LIST_DIRECTORIES false "${docdir}/*")
  foreach(sample IN LISTS samples)
    file(READ "${sample}" text)
    string(REPLACE "/usr/bin/morq" "${CMAKE_INSTALL_PREFIX}/@MORQ_BINDIR@/morq" named "${text}")
    if(NOT named STREQUAL text)
      file(WRITE "${sample}" "${named}")
    endif()
  endforeach()
]])
string(CONFIGURE "${morq_name_programs}" morq_name_programs @ONLY)
install(CODE "${morq_name_programs}")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The .deb: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (the configuration fallback compiled into the programs follows the prefix,
# so the package installs where the programs expect to be: /usr/bin and /etc/morq).
set(CPACK_PACKAGE_NAME morq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload tester for bulletin-board systems and FTP servers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "morq is run once per uploaded file. It lists the upload's members, looks each\n"
  "up by CRC-32 in the board's index of the files it already carries and of known\n"
  "advertisements, declines the upload when too many are duplicates, and adds the\n"
  "members to the index. morq-index builds and checks the index, and morq-hook\n"
  "calls the tester from Synchronet, Mystic, WWIV, Maximus, MBSE, ENiGMA, glFTPd,\n"
  "ProFTPD and pure-ftpd.")
set(MORQ_PACKAGE_CONTACT "morq developers" CACHE STRING "Maintainer field of the .deb")
set(CPACK_PACKAGE_CONTACT "${MORQ_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Nested ZIPs packed with PKZIP 1.x's methods (shrink, reduce, implode) or
# deflate64 are decoded by unzip alone: without it they stay unchecked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS unzip)
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_GENERATOR DEB)
include(CPack)

if(MORQ_TESTS)
  if(SCDOC_PROGRAM)
    add_test(NAME packaging.man_pages
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/man_pages.sh ${morq_rendered_pages})
    set_tests_properties(packaging.man_pages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endif()
  # A second, unoptimised build of the programs alone, installed into a
  # temporary prefix and packaged; the sanitizer build leaves it to the plain one.
  if(NOT MORQ_SANITIZE)
    add_test(NAME packaging.install_and_deb
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/install_and_deb.sh
                     ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/packaging-test ${PROJECT_VERSION}
                     "${morq_installed_programs}")
    set_tests_properties(packaging.install_and_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
  endif()
endif()
