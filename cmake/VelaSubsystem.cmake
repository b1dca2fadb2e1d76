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
#
# Each declaration is also a line of the layer table (vela_layer_table),
# which scripts/check_layers.py checks every #include of the tree against,
# tests included: a test may include what its subsystem may, and the test
# kit. A test that uses a higher layer lives in that layer's test folder.

# Flags every object library of the runtime library shares with it: the
# generated stubs, the portability library, the ORB, and the forced include
# of vela/OrbVisibility.h (core layer).
add_library(vela_runtime_flags INTERFACE)
target_link_libraries(vela_runtime_flags INTERFACE corbel_idl plinth112 PkgConfig::OMNIORB)
target_include_directories(vela_runtime_flags INTERFACE ${PROJECT_SOURCE_DIR}/vela/core/include)
target_compile_options(vela_runtime_flags INTERFACE ${VELA_ORB_VISIBILITY_OPTION})

function(vela_subsystem name)
  cmake_parse_arguments(S "" "" "SOURCES;DEPENDS;TIED_PUBLIC;TIED_PRIVATE" ${ARGN})
  set(target vela_${name})
  list(TRANSFORM S_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(S_SOURCES)
    add_library(${target} OBJECT ${S_SOURCES})
    vela_warnings(${target})
    vela_unity(${target})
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
  # (.gitkeep holds the include folder of a layer with no header yet.)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/vela
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} PATTERN .gitkeep EXCLUDE)
  # Every subsystem reaches the generated interfaces (vela_runtime_flags).
  vela_layer(${name} DEPENDS idl ${S_DEPENDS} TIED_PUBLIC ${S_TIED_PUBLIC}
    TIED_PRIVATE ${S_TIED_PRIVATE})
endfunction()

# vela_layer(<name> [DEPENDS ...] [TIED_PUBLIC ...] [TIED_PRIVATE ...])
#
# Adds the folder that calls it to the layer table under <name>, with the
# same keywords as vela_subsystem: for the folders that are not a subsystem
# of the library (the generated interfaces, the device libraries).
function(vela_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;TIED_PUBLIC;TIED_PRIVATE" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(lines "subsystem ${name} ${folder}")
  foreach(keyword DEPENDS TIED_PUBLIC TIED_PRIVATE)
    if(L_${keyword})
      string(TOLOWER ${keyword} statement)
      list(JOIN L_${keyword} " " names)
      list(APPEND lines "${statement} ${name} ${names}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELA_LAYER_TABLE ${lines})
endfunction()

# vela_layer_table(<file>)
#
# Writes the layer table of every folder declared so far to <file> and adds
# the test that checks the tree against it.
function(vela_layer_table file)
  get_property(lines GLOBAL PROPERTY VELA_LAYER_TABLE)
  list(JOIN lines "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT
    "# Written by CMake from the subsystems' declarations.\n${text}\n" @ONLY)
  if(VELA_BUILD_TESTS)
    add_test(NAME layer_includes
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_layers.py
              ${file} ${PROJECT_SOURCE_DIR})
    set_tests_properties(layer_includes PROPERTIES TIMEOUT 60 LABELS build)
  endif()
endfunction()
