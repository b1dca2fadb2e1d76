# vela_add_component_module(<name> <sources...>)
#
# Builds a component module that a manager loads: the file <name>.so, with
# no "lib" prefix, because the manager calls the init function named after
# the file name up to its first dot followed by "Init". So the module
# Hello.so is set up by
#
#   extern "C" VELA_API void HelloInit(RTC::Manager* manager);
#
# which registers the component's factory. Symbols are hidden as in the
# runtime library itself; VELA_API exports the init function. Installed
# with the package (find_package(Vela)) and used in the tree as well.

function(vela_add_component_module name)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "vela_add_component_module: \"${name}\" is not a C identifier; "
      "the manager calls the module's init function ${name}Init")
  endif()
  if(NOT ARGN)
    message(FATAL_ERROR "vela_add_component_module(${name}): no source files")
  endif()
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN OFF)
  target_link_libraries(${name} PRIVATE Vela::Corbel112)
endfunction()
