# Installs the exported targets as the CMake package "Vela", so that a
# component author outside the tree writes find_package(Vela) and links
# Vela::plinth112, Vela::Corbel112, or the device-interface libraries
# Vela::velaCamera112 and Vela::velaManipulator112 (all in VelaTargets), or
# builds a component module with vela_add_component_module
# (VelaComponentModule.cmake).

include(CMakePackageConfigHelpers)

set(VELA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vela)

install(EXPORT VelaTargets
  NAMESPACE Vela::
  DESTINATION ${VELA_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VelaConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelaConfig.cmake
  INSTALL_DESTINATION ${VELA_CMAKE_DIR})

write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/VelaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)

install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/VelaConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VelaConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/VelaComponentModule.cmake
  DESTINATION ${VELA_CMAKE_DIR})

# pkg-config files for builds without CMake (a plain compiler line):
# Corbel112.pc (with the ORB's packages as requirements) and plinth112.pc.
# Relocatable: their prefix is found from their own place, so that
# "cmake --install build --prefix <dir>" works for any directory.
set(VELA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELA_PC_TO_PREFIX "/${VELA_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" VELA_PC_TO_PREFIX "${VELA_PC_TO_PREFIX}")
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(VELA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(VELA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
foreach(pc IN ITEMS Corbel112 plinth112)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${VELA_PKGCONFIG_DIR})
endforeach()
