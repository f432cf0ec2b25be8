# Install rules, the Debian package and the source tarball.
include(GNUInstallDirs)

# The project's own address, where its users reach its developers; the
# Debian package's maintainer is whoever packs it.
set(OCTMEND_UPSTREAM_CONTACT "octmend developers <octmend@example.org>")
set(OCTMEND_MAINTAINER "${OCTMEND_UPSTREAM_CONTACT}"
    CACHE STRING "Maintainer of the Debian package: a name and a mail address")
if(NOT OCTMEND_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "OCTMEND_MAINTAINER must read 'Name <user@host.domain>', not '${OCTMEND_MAINTAINER}'")
endif()

# The copyright file in the machine-readable Debian format is made from
# LICENSE, so that the two cannot drift apart.
file(STRINGS LICENSE license_lines)
set(license_body "")
set(in_body FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) ([0-9]+) (.+)$")
    set(copyright_years ${CMAKE_MATCH_1})
    set(copyright_holder ${CMAKE_MATCH_2})
  elseif(line MATCHES "^Permission is hereby granted")
    set(in_body TRUE)
  endif()
  if(in_body)
    if(line STREQUAL "")
      string(APPEND license_body " .\n")
    else()
      string(APPEND license_body " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT copyright_holder OR license_body STREQUAL "")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) YEAR HOLDER' line or no licence text")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${OCTMEND_UPSTREAM_CONTACT}

Files: *
Copyright: ${copyright_years} ${copyright_holder}
License: MIT

License: MIT
${license_body}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# Debian wants the manual and the changelog compressed, and reproducibly:
# gzip -n leaves out the name and time stamp.
find_program(GZIP gzip)
set(manual ${CMAKE_SOURCE_DIR}/doc/octmend.1)
set(changelog ${CMAKE_SOURCE_DIR}/doc/changelog)
if(GZIP)
  set(docs "")
  foreach(source ${manual} ${changelog})
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/doc/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${GZIP} -9nf ${copy}
      DEPENDS ${source} VERBATIM)
    list(APPEND docs ${copy}.gz)
  endforeach()
  add_custom_target(docs ALL DEPENDS ${docs})
  # The install takes the compressed pages, and a build of the program
  # alone, with --target octmend, is one that must install.
  add_dependencies(octmend docs)
  set(manual ${CMAKE_BINARY_DIR}/doc/octmend.1.gz)
  set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
endif()

install(TARGETS octmend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' and the C library's notes of who built them are of no use
# to the installed program, and Debian's own packaging strips them.
if(CMAKE_OBJCOPY AND NOT WIN32)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/octmend\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME octmend)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OCTMEND_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert byte streams between 8-bit and 7-bit escaped form")
set(CPACK_PACKAGE_DESCRIPTION "octmend is a filter: -7 replaces every byte from 0x80 to 0xFF by a
backslash and three octal digits, and -8 turns octal and hexadecimal
backslash escapes back into bytes, warning about 8-bit bytes already in
its input and about escapes that make a 7-bit byte.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The package is the same whatever the umask of the one who packs it.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-modes.cmake)

# The package's files are dated as Debian dates them: from SOURCE_DATE_EPOCH,
# and where that is not set, from the latest changelog entry, so that the
# same commit gives the same .deb whenever it is packed.
file(STRINGS ${CMAKE_SOURCE_DIR}/doc/changelog changelog_stamp REGEX "^ -- .*>  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" changelog_stamp "${changelog_stamp}")
execute_process(COMMAND date -u -d "${changelog_stamp}" +%s OUTPUT_VARIABLE changelog_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_failed ERROR_QUIET)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDates.cmake)
if(date_failed OR NOT changelog_epoch MATCHES "^[0-9]+$")
  message(STATUS "The .deb is dated from SOURCE_DATE_EPOCH alone: date(1) could not read '${changelog_stamp}'")
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
else()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${changelog_epoch})\nendif()\n")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/changelog)

set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
# CPack writes no configuration for a source package of its own, so that
# package_source is the target below; a build folder from an older version
# may still hold one.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceUnused.cmake)
file(REMOVE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)

# The source tarball holds what git tracks at the moment it is made, and
# nothing else: git archive of the commit, with the changes to tracked files
# where there are any.  Its files are dated from the commit and owned by
# root, so that the same commit gives the same tarball wherever and
# whenever it is made.
add_custom_target(package_source
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/tarball.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/${CPACK_SOURCE_PACKAGE_FILE_NAME}
  VERBATIM)
