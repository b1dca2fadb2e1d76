# vela_subsystem(<name> SOURCES <files...> [DEPENDS <subsystems...>]
#                [TIED_PUBLIC <subsystems...>] [TIED_PRIVATE <subsystems...>])
#
# Adds the subsystem folder that calls it to the runtime library Corbel112
# as an object library vela_<name> of its own, whose objects go into the
# library. Its include directory is its own include/ folder (headers
# included as <vela/X.h> or <vela/detail/X.h>, installed into include/vela)
# and those of the subsystems it DEPENDS on (linked, so transitively): a
# source that includes a header of a subsystem above it does not compile.
#
# TIED_PUBLIC and TIED_PRIVATE name subsystems above this one whose headers
# it needs all the same (a pair of classes that call each other, written in
# both folders' README): their include folders, and those of what they
# depend on, are added without a link, for this target's users as well
# (PUBLIC) or for its own sources only (PRIVATE).

# Flags every object library of the runtime library shares with it: the
# generated stubs, the portability library, the ORB, and the forced include
# of vela/OrbVisibility.h (core layer).
add_library(vela_runtime_flags INTERFACE)
target_link_libraries(vela_runtime_flags INTERFACE corbel_idl plinth112 PkgConfig::OMNIORB)
target_include_directories(vela_runtime_flags INTERFACE ${PROJECT_SOURCE_DIR}/vela/core/include)
target_compile_options(vela_runtime_flags INTERFACE "SHELL:-include vela/OrbVisibility.h")

function(vela_subsystem name)
  cmake_parse_arguments(S "" "" "SOURCES;DEPENDS;TIED_PUBLIC;TIED_PRIVATE" ${ARGN})
  set(target vela_${name})
  list(TRANSFORM S_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(S_SOURCES)
    add_library(${target} OBJECT ${S_SOURCES})
    vela_warnings(${target})
    target_link_libraries(${target} PUBLIC vela_runtime_flags)
    target_sources(Corbel112 PRIVATE $<TARGET_OBJECTS:${target}>)
    set(scope PUBLIC)
  else()
    # Headers only (the typed ports).
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vela_runtime_flags)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/include)
  foreach(dep IN LISTS S_DEPENDS)
    target_link_libraries(${target} ${scope} vela_${dep})
  endforeach()
  foreach(tie IN LISTS S_TIED_PUBLIC)
    target_include_directories(${target} ${scope}
      $<TARGET_PROPERTY:vela_${tie},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  foreach(tie IN LISTS S_TIED_PRIVATE)
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:vela_${tie},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  # Programs and tests in the tree reach every header through Corbel112.
  target_include_directories(Corbel112 PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/vela
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
