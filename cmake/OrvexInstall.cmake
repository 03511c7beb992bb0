# Install rules (GNUInstallDirs layout): the shared libraries in lib/ with
# version and SONAME, the public headers in include/orvexAR/ and
# include/orvexVideo/, the replay tool
# in bin/, the CMake package in lib/cmake/Orvex/ and orvex.pc in
# lib/pkgconfig/. Nothing internal is installed: no subsystem library, test,
# benchmark or header outside runtime/include/orvexAR and video/include/orvexVideo.
include(CMakePackageConfigHelpers)

set(ORVEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvex)

set(_orvex_libraries OrvexARSDKFramework OrvexVideoFramework)
install(TARGETS ${_orvex_libraries} EXPORT OrvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

file(GLOB _orvex_public_headers CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/include/orvexAR/*.h)
install(FILES ${_orvex_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvexAR)
file(GLOB _orvex_video_headers CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/video/include/orvexVideo/*.h)
install(FILES ${_orvex_video_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvexVideo)

if(TARGET orvex_replay)
  install(TARGETS orvex_replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# CMake package: imported targets Orvex::<library>, relocatable with the prefix.
install(EXPORT OrvexTargets NAMESPACE Orvex:: DESTINATION ${ORVEX_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/OrvexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvexConfig.cmake
  INSTALL_DESTINATION ${ORVEX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvexConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OrvexConfigVersion.cmake
        DESTINATION ${ORVEX_CMAKE_PACKAGE_DIR})

# pkg-config file. Its prefix is found from the file's own place, so it stays
# right when `cmake --install --prefix` chooses another prefix than the one
# configured; absolute install folders are written as they are.
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _pc_up "/${_pc_dir}" "/")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(ORVEX_PC_PREFIX "\${pcfiledir}/${_pc_up}")
  set(ORVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/orvex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvex.pc DESTINATION ${_pc_dir})
