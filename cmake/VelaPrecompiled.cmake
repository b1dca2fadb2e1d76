# Precompiled headers: the headers that most of the tree's objects parse
# again and again (the standard library, GoogleTest, the ORB and the code
# generated from the runtime library's IDL) are compiled once per tree and
# reused by every object that may include them.
#
# Four kinds, each compiled by a target of its own that has the same flags
# as its users (a precompiled header is used only if compiled with the same
# flags; CMake adds -Winvalid-pch, which reports one the compiler rejects):
#
# - vela_test_pch_runtime: test programs and probes that link the runtime
#   library (GoogleTest, the ORB, the generated headers);
# - vela_test_pch_plain: the other test programs and probes (GoogleTest);
# - vela_library_pch: the runtime library's subsystems (the ORB and the
#   generated headers);
# - vela_idl_pch: the stubs generated from the runtime library's IDL (the
#   ORB and the generated headers).
#
# Only headers that every user may include go in: the generated interfaces
# are the bottom layer, below every subsystem, so a source that includes a
# header of a layer above its own still fails to compile, and the layer
# check (scripts/check_layers.py) still sees each #include. No header of
# the test kit goes in: some of them set up an ORB for the program that
# includes them.
#
# A precompiled header must come before anything else in a translation
# unit, and the runtime library's users read vela/OrbVisibility.h first
# (a forced include, VELA_ORB_VISIBILITY_OPTION in VelaOptions.cmake): the
# runtime kinds start with it, and their users, marked with the target
# property VELA_PCH_ORB_VISIBILITY, read it there instead of from the
# forced include.
#
# ccache does better without them: it shares objects between build trees,
# but an object that uses a precompiled header is cached only with
# "sloppiness = pch_defines,time_macros" and never shared, since each tree
# compiles its own header. So VELA_PCH is OFF by default when ccache is the
# compiler launcher and not disabled (CCACHE_DISABLE, as in CI), ON
# otherwise; either way can be set.

set(_vela_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache"
   AND NOT (DEFINED ENV{CCACHE_DISABLE}
            AND NOT "$ENV{CCACHE_DISABLE}" MATCHES "^([0Nn]|[Ff][Aa][Ll][Ss][Ee]|[Nn][Oo]|)$"))
  set(_vela_pch_default OFF)
endif()
option(VELA_PCH "Precompile the headers that the tree's objects share" ${_vela_pch_default})
unset(_vela_pch_default)

set(VELA_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <csignal> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <thread> <utility> <vector>)

# Sets <out> to TRUE if <target> links, directly or through what it links,
# one of the targets in the list <goals>.
function(_vela_links_any target goals out)
  set(found FALSE)
  set(queue ${target})
  set(seen "")
  while(queue AND NOT found)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST goals)
      set(found TRUE)
      break()
    endif()
    set(links "")
    get_target_property(type ${current} TYPE)
    if(current STREQUAL target AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links interface)
      if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(item AND NOT item MATCHES "[$<>]" AND TARGET ${item})
        list(APPEND queue ${item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# <vela/idl/X.hh> for every header generated from the runtime library's IDL.
function(_vela_generated_headers out)
  get_target_property(headers corbel_idl VELA_IDL_HEADERS)
  list(TRANSFORM headers REPLACE "^.*/(vela/idl/[^/]+)$" "<\\1>")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Makes <host> compile a precompiled header of <headers...> and <users...>
# reuse it.
function(_vela_share_pch host orb_visibility headers users)
  target_precompile_headers(${host} PRIVATE ${headers})
  if(orb_visibility)
    set_property(TARGET ${host} ${users} PROPERTY VELA_PCH_ORB_VISIBILITY ON)
  endif()
  foreach(user IN LISTS users)
    target_precompile_headers(${user} REUSE_FROM ${host})
  endforeach()
endfunction()

# Called once at the end of the top CMakeLists.txt, when every target is
# declared.
function(vela_finish_precompiled_headers)
  if(NOT VELA_PCH)
    return()
  endif()
  _vela_generated_headers(generated)
  set(stub "${PROJECT_BINARY_DIR}/vela_pch_main.cpp")
  file(CONFIGURE OUTPUT ${stub} CONTENT "int main() { return 0; }\n")

  # The subsystems of the runtime library (vela_subsystem).
  set(library_users "")
  get_property(folders DIRECTORY ${PROJECT_SOURCE_DIR}/vela PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(type STREQUAL "OBJECT_LIBRARY" AND "vela_runtime_flags" IN_LIST links)
        list(APPEND library_users ${target})
      endif()
    endforeach()
  endforeach()
  if(library_users)
    add_library(vela_library_pch OBJECT EXCLUDE_FROM_ALL ${stub})
    vela_warnings(vela_library_pch)
    target_link_libraries(vela_library_pch PRIVATE vela_runtime_flags)
    _vela_share_pch(vela_library_pch ON
      "<vela/OrbVisibility.h>;${VELA_PCH_STD_HEADERS};<omniORB4/CORBA.h>;${generated}"
      "${library_users}")
  endif()

  # The stubs and skeletons generated from the runtime library's IDL: each
  # parses the ORB and the generated headers, about half of its compile.
  # The host takes their flags from corbel_idl (vela_idl_library), whose
  # -w also silences -Winvalid-pch.
  add_library(vela_idl_pch OBJECT EXCLUDE_FROM_ALL ${stub})
  get_target_property(visibility corbel_idl CXX_VISIBILITY_PRESET)
  set_target_properties(vela_idl_pch PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET ${visibility})
  target_compile_options(vela_idl_pch PRIVATE $<TARGET_PROPERTY:corbel_idl,COMPILE_OPTIONS>)
  target_compile_definitions(vela_idl_pch PRIVATE
    $<TARGET_PROPERTY:corbel_idl,COMPILE_DEFINITIONS>)
  target_link_libraries(vela_idl_pch PRIVATE PkgConfig::OMNIORB)
  target_include_directories(vela_idl_pch PRIVATE
    $<TARGET_PROPERTY:corbel_idl,INCLUDE_DIRECTORIES>)
  add_dependencies(vela_idl_pch corbel_idl_generated)
  _vela_share_pch(vela_idl_pch OFF "<omniORB4/CORBA.h>;${generated}" corbel_idl)

  # The test programs and probes (vela_add_test, vela_add_probe).
  get_property(tests GLOBAL PROPERTY VELA_PCH_USERS)
  # The device libraries carry their own copy of the basic data types,
  # whose generated header has the same name and guard as the runtime
  # library's: a program that links both keeps its own order of includes.
  set(own_basic_types velaCamera112 velaManipulator112)
  set(runtime_users "")
  set(plain_users "")
  foreach(test IN LISTS tests)
    _vela_links_any(${test} "${own_basic_types}" own_basic)
    _vela_links_any(${test} "Corbel112;vela_runtime_flags" uses_runtime)
    if(uses_runtime AND NOT own_basic)
      list(APPEND runtime_users ${test})
    elseif(NOT uses_runtime)
      list(APPEND plain_users ${test})
    endif()
  endforeach()
  if(plain_users)
    add_executable(vela_test_pch_plain EXCLUDE_FROM_ALL ${stub})
    vela_warnings(vela_test_pch_plain)
    vela_test_flags(vela_test_pch_plain)
    target_link_libraries(vela_test_pch_plain PRIVATE testkit GTest::gtest)
    _vela_share_pch(vela_test_pch_plain OFF "${VELA_PCH_STD_HEADERS};<gtest/gtest.h>"
      "${plain_users}")
  endif()
  if(runtime_users)
    add_executable(vela_test_pch_runtime EXCLUDE_FROM_ALL ${stub})
    vela_warnings(vela_test_pch_runtime)
    vela_test_flags(vela_test_pch_runtime)
    target_link_libraries(vela_test_pch_runtime PRIVATE testkit GTest::gtest Corbel112)
    _vela_share_pch(vela_test_pch_runtime ON
      "<vela/OrbVisibility.h>;${VELA_PCH_STD_HEADERS};<gtest/gtest.h>;<omniORB4/CORBA.h>;${generated}"
      "${runtime_users}")
  endif()
endfunction()
