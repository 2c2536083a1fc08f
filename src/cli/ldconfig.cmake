# Run at install time, after libVORTLIN.so is installed. Regina loads the
# library with dlopen, which finds it through the dynamic loader's cache:
# when the library folder is one the loader searches (such as
# /usr/local/lib), refresh the cache with ldconfig; otherwise say how to
# make Regina find it. Staged installs (DESTDIR) leave this to the package.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(IS_ABSOLUTE "${VORTLIN_LIBDIR}")
  set(libdir "${VORTLIN_LIBDIR}")
else()
  set(libdir "${CMAKE_INSTALL_PREFIX}/${VORTLIN_LIBDIR}")
endif()
get_filename_component(libdir "${libdir}" REALPATH)

find_program(VORTLIN_LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
set(searched FALSE)
if(VORTLIN_LDCONFIG)
  # -N -X: list the folders the loader searches, changing nothing.
  execute_process(COMMAND "${VORTLIN_LDCONFIG}" -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)/[^:\n]*:" dirs "${listing}")
  foreach(dir IN LISTS dirs)
    string(REGEX REPLACE "^\n?(/[^:]*):$" "\\1" dir "${dir}")
    get_filename_component(dir "${dir}" REALPATH)
    if(dir STREQUAL libdir)
      set(searched TRUE)
    endif()
  endforeach()
endif()

if(searched)
  execute_process(COMMAND "${VORTLIN_LDCONFIG}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(STATUS "Refreshed the loader cache (ldconfig): Regina and ooRexx find libVORTLIN.so in ${libdir}")
  else()
    message(WARNING "ldconfig failed (${err}); run ldconfig as root so that Regina and ooRexx find libVORTLIN.so")
  endif()
else()
  message(STATUS "libVORTLIN.so is in ${libdir}, which the dynamic loader does not search: "
                 "set LD_LIBRARY_PATH=${libdir} for Regina and ooRexx, or add the folder to /etc/ld.so.conf.d "
                 "and run ldconfig")
endif()
