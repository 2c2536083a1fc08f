# The Windows download: `cmake --build build-win --target package` makes
# vortlin-VERSION-win64.zip with the tool, one VORTLIN.DLL for each
# interpreter (in regina/ and oorexx/), the example scripts, the README and
# the licence. Included by the top-level CMakeLists.txt on Windows only.
install(TARGETS vortlin_cli RUNTIME DESTINATION .)
# Each DLL goes into the folder named after its interpreter (src/rexx).
get_target_property(vortlin_dll_dir vortlin RUNTIME_OUTPUT_DIRECTORY)
get_filename_component(vortlin_dll_host ${vortlin_dll_dir} NAME)
install(TARGETS vortlin RUNTIME DESTINATION ${vortlin_dll_host})
if(TARGET vortlin_oorexx)
  install(TARGETS vortlin_oorexx RUNTIME DESTINATION oorexx)
endif()
file(GLOB VORTLIN_EXAMPLES ${CMAKE_SOURCE_DIR}/examples/*.rexx)
install(FILES ${VORTLIN_EXAMPLES} DESTINATION examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vortlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME vortlin-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)  # no debugging symbols in the download
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rsync-style checksums and GDIFF deltas for REXX")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
