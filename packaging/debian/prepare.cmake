# Run by CPack on the staged package, before it is built (CPACK_PRE_BUILD_SCRIPTS).
#
# Strips every ELF file as Debian strips its own packages: shared objects down
# to their dynamic symbols, and no .comment or .note section anywhere.
#
# Finds the libraries the binaries link with dpkg-shlibdeps here, rather than
# through CPACK_DEBIAN_PACKAGE_SHLIBDEPS: CPack's own run also gives a package
# with libraries under /usr/lib a postrm calling ldconfig, which this package
# does not need (its libraries are private, found by RUNPATH) and which would
# keep it listed as removed-with-its-configuration after `dpkg -r`.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
set(binaries)
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${root}/${file}")
    continue()
  endif()
  file(READ "${root}/${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  set(strip_args --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9.]+)?$")
    list(APPEND strip_args --strip-unneeded)
  endif()
  execute_process(COMMAND ${CPACK_TESSMIR_STRIP} ${strip_args} "${root}/${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
  list(APPEND binaries "${file}")
endforeach()

# dpkg-shlibdeps wants a source package's control file, and DEBIAN/ to know
# the package's root when it resolves $ORIGIN.
file(MAKE_DIRECTORY "${root}/debian" "${root}/DEBIAN")
file(WRITE "${root}/debian/control" "")
set(private_dirs)
foreach(dir IN LISTS CPACK_TESSMIR_PRIVATE_LIBRARY_DIRS)
  list(APPEND private_dirs "-l${dir}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps ${private_dirs} --ignore-missing-info -O ${binaries}
  WORKING_DIRECTORY "${root}"
  OUTPUT_VARIABLE shlibdeps
  ERROR_VARIABLE shlibdeps_errors
  RESULT_VARIABLE failed
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${root}/debian" "${root}/DEBIAN")
if(failed OR NOT shlibdeps MATCHES "shlibs:Depends=(.+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed:\n${shlibdeps_errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
