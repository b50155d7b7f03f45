# Installed libraries that other programs build against: a pkg-config file per shared library and
# the CMake package "zor" with one imported target per library (zor::infra, ...). Both are
# relocatable: every path inside is relative to where the file itself lies.
include(CMakePackageConfigHelpers)

# zor_install_library(target exportName pcName description requires): installs target into the
# package as zor::<exportName> and writes <pcName>.pc (requires: the pkg-config names it needs).
# The library gets the versioned file name with its links (libzorcli.so -> .so.0 -> .so.0.1.0);
# one that needs others of the package finds them beside itself, wherever the tree is moved. The
# others get no run path: the infrastructure library opens run-time libraries by bare name, and
# that search must stay the system's.
function(zor_install_library target exportName pcName description requires)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exportName} VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NOT requires STREQUAL "")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target} EXPORT zorTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH ZOR_PC_PREFIX "/zor/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/zor")
  string(REGEX REPLACE "/$" "" ZOR_PC_PREFIX "${ZOR_PC_PREFIX}")
  get_target_property(ZOR_PC_LIB ${target} OUTPUT_NAME)
  if(NOT ZOR_PC_LIB)
    set(ZOR_PC_LIB ${target})
  endif()
  set(ZOR_PC_NAME ${pcName})
  set(ZOR_PC_DESCRIPTION ${description})
  set(ZOR_PC_REQUIRES ${requires})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zor.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pcName}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pcName}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# Called once, after every library has been added.
function(zor_install_package)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/zor)
  install(EXPORT zorTargets NAMESPACE zor:: DESTINATION ${dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zorConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/cmake/zorConfig.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/zorConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/zorConfig.cmake ${PROJECT_BINARY_DIR}/cmake/zorConfigVersion.cmake
          DESTINATION ${dir})
endfunction()
