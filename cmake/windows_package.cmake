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
# CPack's own `package` target builds everything first, every test
# included; under another configuration name CMake makes none, and the
# `package` target below builds only the programs that go into the zip.
# CPack's install step (preinstall) would build everything too: on Windows
# nothing is installed but into the zip, so it builds nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/VortlinZipConfig.cmake)
include(CPack)
set(vortlin_zip_programs vortlin_cli vortlin)
if(TARGET vortlin_oorexx)
  list(APPEND vortlin_zip_programs vortlin_oorexx)
endif()
# (A CPackConfig.cmake left by an earlier configuration would reserve the name.)
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
add_custom_target(package
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CPACK_OUTPUT_CONFIG_FILE}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "The Windows zip: vortlin-${PROJECT_VERSION}-win64.zip"
  VERBATIM)
add_dependencies(package ${vortlin_zip_programs})
