# Run by `cmake --install` twice: first (VORTLIN_MANIFEST_STEP "start")
# before anything is installed, last ("finish") after everything else. The
# last run writes share/vortlin/manifest: every file this install put in
# place and every folder it created, by the paths they have once installed
# (without DESTDIR), and installs bin/vortlin-uninstall, which removes
# exactly those. The build folder's install_manifest.txt, which the next
# install overwrites, plays no part.
#
# An install over an earlier one keeps the earlier manifest's entries that
# are still there, so that folders it created are still removed.
#
# Set by the install(CODE) before each run: VORTLIN_MANIFEST_STEP and
# VORTLIN_DATADIR; VORTLIN_INSTALL_DIRS, the destinations of every install
# rule (relative to the prefix or absolute), for "start"; VORTLIN_BINDIR,
# VORTLIN_VERSION, VORTLIN_UNINSTALL_TEMPLATE and VORTLIN_BUILD_DIR (where
# the script is made) for "finish".

set(destdir "$ENV{DESTDIR}")

# The folders a destination needs, from itself up to the root (paths as
# installed, without DESTDIR).
function(vortlin_folders_of out)
  set(folders "")
  foreach(dest IN LISTS ARGN)
    if(IS_ABSOLUTE "${dest}")
      set(dir "${dest}")
    else()
      set(dir "${CMAKE_INSTALL_PREFIX}/${dest}")
    endif()
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    while(NOT dir STREQUAL "" AND NOT dir STREQUAL "/")
      list(APPEND folders "${dir}")
      cmake_path(GET dir PARENT_PATH parent)
      if(parent STREQUAL dir)
        break()
      endif()
      set(dir "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# Where the manifest goes, as installed: DATADIR/vortlin/manifest.
function(vortlin_manifest_path out)
  set(dir "${VORTLIN_DATADIR}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(path "${dir}/vortlin/manifest")
  cmake_path(NORMAL_PATH path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

if(VORTLIN_MANIFEST_STEP STREQUAL "start")
  # Which folders the install will need that are missing now: those it
  # creates, and the only ones an uninstall may remove.
  vortlin_folders_of(needed ${VORTLIN_INSTALL_DIRS})
  set(VORTLIN_CREATED_FOLDERS "")
  foreach(dir IN LISTS needed)
    if(NOT IS_DIRECTORY "${destdir}${dir}")
      list(APPEND VORTLIN_CREATED_FOLDERS "${dir}")
    endif()
  endforeach()
  # The files installed before this point belong to other projects built
  # in the same tree, if any: not ours to record.
  list(LENGTH CMAKE_INSTALL_MANIFEST_FILES VORTLIN_FILES_BEFORE)
  # An earlier install here: what it put in place and created stays ours
  # to remove (an install over it finds those folders there already).
  set(VORTLIN_EARLIER_FILES "")
  set(VORTLIN_EARLIER_FOLDERS "")
  vortlin_manifest_path(earlier)
  if(EXISTS "${destdir}${earlier}")
    file(STRINGS "${destdir}${earlier}" lines REGEX "^[fd] /")
    foreach(line IN LISTS lines)
      string(SUBSTRING "${line}" 2 -1 path)
      if(line MATCHES "^f " AND (EXISTS "${destdir}${path}" OR IS_SYMLINK "${destdir}${path}"))
        list(APPEND VORTLIN_EARLIER_FILES "${path}")
      elseif(line MATCHES "^d " AND IS_DIRECTORY "${destdir}${path}")
        list(APPEND VORTLIN_EARLIER_FOLDERS "${path}")
      endif()
    endforeach()
  endif()
  return()
endif()

# ---- finish -----------------------------------------------------------------
vortlin_manifest_path(manifest)
cmake_path(GET manifest PARENT_PATH datadir)
set(bindir "${VORTLIN_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
cmake_path(NORMAL_PATH bindir)
string(REGEX REPLACE "/+$" "" bindir "${bindir}")

# The uninstall script, made from its template with the paths it needs.
set(VORTLIN_MANIFEST_PATH "${manifest}")
set(VORTLIN_UNINSTALL_PATH "${bindir}/vortlin-uninstall")
configure_file("${VORTLIN_UNINSTALL_TEMPLATE}" "${VORTLIN_BUILD_DIR}/vortlin-uninstall" @ONLY)
# (file(INSTALL) puts DESTDIR in front itself, and lists the file.)
file(INSTALL "${VORTLIN_BUILD_DIR}/vortlin-uninstall" DESTINATION "${bindir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# This install's files, as installed: without DESTDIR.
set(files "")
list(LENGTH CMAKE_INSTALL_MANIFEST_FILES count)
if(NOT DEFINED VORTLIN_FILES_BEFORE)
  set(VORTLIN_FILES_BEFORE 0)
endif()
if(count GREATER VORTLIN_FILES_BEFORE)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${VORTLIN_FILES_BEFORE} ${last})
    list(GET CMAKE_INSTALL_MANIFEST_FILES ${i} f)
    if(NOT destdir STREQUAL "")
      string(LENGTH "${destdir}" n)
      string(SUBSTRING "${f}" 0 ${n} head)
      if(head STREQUAL destdir)
        string(SUBSTRING "${f}" ${n} -1 f)
      endif()
    endif()
    list(APPEND files "${f}")
  endforeach()
endif()
list(APPEND files ${VORTLIN_EARLIER_FILES} "${manifest}")
list(REMOVE_DUPLICATES files)

# The folders this install (or an earlier one here) created, deepest first.
set(folders ${VORTLIN_CREATED_FOLDERS} ${VORTLIN_EARLIER_FOLDERS})
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)   # below its parent: a longer name, sorted first

set(text "# Installed by Vortlin ${VORTLIN_VERSION}: f FILE, d FOLDER (created by the install). Read by vortlin-uninstall.\n")
foreach(f IN LISTS files)
  string(APPEND text "f ${f}\n")
endforeach()
foreach(d IN LISTS folders)
  string(APPEND text "d ${d}\n")
endforeach()
file(MAKE_DIRECTORY "${destdir}${datadir}")
file(WRITE "${destdir}${manifest}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destdir}${manifest}")
message(STATUS "Installing: ${destdir}${manifest} (vortlin-uninstall removes what it lists)")
