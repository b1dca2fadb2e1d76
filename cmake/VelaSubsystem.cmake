# vela_subsystem(SOURCES <files...> [SHARE_INTERNAL_HEADERS])
#
# Adds the subsystem folder that calls it to the runtime library Corbel112:
# its sources (paths relative to the folder), its public headers in
# include/vela/ (included as <vela/X.h>, installed flat into include/vela),
# and, with SHARE_INTERNAL_HEADERS, its src/ folder as a private include
# directory of the library, for internal headers that sources of other
# subsystems include.

function(vela_subsystem)
  cmake_parse_arguments(S "SHARE_INTERNAL_HEADERS" "" "SOURCES" ${ARGN})
  list(TRANSFORM S_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_sources(Corbel112 PRIVATE ${S_SOURCES})
  target_include_directories(Corbel112 PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  if(S_SHARE_INTERNAL_HEADERS)
    target_include_directories(Corbel112 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/vela
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
