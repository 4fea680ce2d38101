# The SDK as an application links it: one shared library holding the static libraries whole
# (configuration sections register themselves from objects nothing else references), installed
# with its headers and an exported CMake package:
#
#   find_package(Ovrix REQUIRED)
#   target_link_libraries(app PRIVATE Ovrix::ovrix)
include(CMakePackageConfigHelpers)

# A shared library needs at least one source of its own; everything else comes from the archives.
set(_bundle_source ${PROJECT_BINARY_DIR}/ovrix_bundle.cpp)
file(CONFIGURE OUTPUT ${_bundle_source}
  CONTENT "// The SDK library is made of its static libraries, linked whole.\n")
add_library(ovrix SHARED ${_bundle_source})
add_library(Ovrix::ovrix ALIAS ovrix)
set_target_properties(ovrix PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(OVRIX_THREADED_TESTS_ONLY)
  # That build runs the threaded tests only; nothing there links the SDK library.
  set_target_properties(ovrix PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
target_link_libraries(ovrix PRIVATE ovrix_api ovrix_ios ovrix_sdk INTERFACE Threads::Threads PkgConfig::TOON Eigen3::Eigen)
set_property(TARGET ovrix PROPERTY LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,ovrix_api,ovrix_ios,ovrix_sdk,keldra,ovrix_common,ovrix_compat")
target_include_directories(ovrix INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${OVRIX_INSTALL_INCLUDEDIR}>)
# A sanitizer build of the SDK needs the sanitizer runtime in the application too.
if(_ovrix_san)
  target_link_options(ovrix INTERFACE ${_ovrix_san})
endif()

install(TARGETS ovrix EXPORT OvrixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
include(OvrixPublicHeaders)
foreach(_header ${OVRIX_PUBLIC_HEADERS})
  get_filename_component(_header_dir ${_header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${_header} DESTINATION ${OVRIX_INSTALL_INCLUDEDIR}/${_header_dir})
endforeach()

set(_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ovrix)
install(EXPORT OvrixTargets NAMESPACE Ovrix:: DESTINATION ${_config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OvrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OvrixConfig.cmake INSTALL_DESTINATION ${_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OvrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OvrixConfig.cmake ${PROJECT_BINARY_DIR}/OvrixConfigVersion.cmake
  DESTINATION ${_config_dir})
