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
