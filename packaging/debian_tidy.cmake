# Runs inside cpack, on the staged tree, before the .deb is made: Debian wants
# the manual page and the changelog compressed, the way dh_compress leaves them.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(path MATCHES "/man/man1/[^/]+\\.1$" OR path MATCHES "/doc/gleaner/changelog$")
    execute_process(COMMAND gzip -9 -n -f "${path}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
