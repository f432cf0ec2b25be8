# Run by cpack, before it packs the tree it installed and after it has made
# the .deb: the package is the same whatever umask the one who packs it has.
# Every folder in the tree is 0755, as Debian wants them; its files have
# modes of their own already.  The .deb's ar header gives each of its three
# members the mode of the file that cpack wrote, made under the umask, and
# is given 0644 as dpkg-deb writes it.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}")
      file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
else()
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
      execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/deb-modes.sh" "${package}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endif()
