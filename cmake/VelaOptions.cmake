# Warnings, sanitizers, the ORB dependency and the install run path shared by
# every target.

set(VELA_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE VELA_SANITIZE PROPERTY STRINGS "" address thread)

# Our own code builds without warnings; third-party headers come in as SYSTEM.
set(VELA_WARNINGS -Wall -Wextra)

# The sanitizer trees keep line tables only (-g1, after the build type's -g):
# reports still name file and line, and the trees compile faster.
if(VELA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -g1)
  add_link_options(-fsanitize=address,undefined)
elseif(VELA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT VELA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELA_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The forced include of vela/OrbVisibility.h that the runtime library and
# its users compile with (the header must be read before the ORB's). A
# target with VELA_PCH_ORB_VISIBILITY set reads it first in its precompiled
# header instead, which must come before anything else (VelaPrecompiled.cmake).
set(VELA_ORB_VISIBILITY_OPTION
  "$<BUILD_INTERFACE:$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELA_PCH_ORB_VISIBILITY>>>:SHELL:-include vela/OrbVisibility.h>>"
  "$<INSTALL_INTERFACE:SHELL:-include vela/OrbVisibility.h>")

# The linker: mold, where it is installed, links the tree's hundreds of
# programs in a fraction of the processor time of the others; else gold,
# where binutils installed it, in about half that of the default linker.
# Set VELA_LINKER to pick one (bfd, gold, lld, mold) or to "default" for the
# compiler's own choice. The choice is the project's own build's: nothing
# of it goes into the installed package.
set(VELA_LINKER "" CACHE STRING "Linker passed to -fuse-ld (empty: mold, else gold, if installed; default: the compiler's)")
if(VELA_LINKER STREQUAL "")
  find_program(VELA_MOLD_PROGRAM mold)
  find_program(VELA_GOLD_PROGRAM ld.gold)
  mark_as_advanced(VELA_MOLD_PROGRAM VELA_GOLD_PROGRAM)
  if(VELA_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  elseif(VELA_GOLD_PROGRAM)
    add_link_options(-fuse-ld=gold)
  endif()
elseif(NOT VELA_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${VELA_LINKER})
endif()

# Unity builds of the runtime library's subsystems: their sources compile
# in batches, each batch one translation unit, so that the templates and
# inline functions they share (the ORB's, the standard library's, the
# generated stubs') are compiled and optimised once per batch rather than
# once per source. A source that must compile alone (it defines a name in
# an anonymous namespace that another source of its subsystem defines too)
# sets SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt. The
# others of each subsystem also compile as one batch (VELA_UNITY_BATCH=0),
# so a source added later, which moves the others between batches, can
# only clash by a name of its own. VELA_UNITY=OFF compiles them one by one.
option(VELA_UNITY "Compile the runtime library's subsystems in batches" ON)
set(VELA_UNITY_BATCH 6 CACHE STRING "Sources per batch of a unity build")
function(vela_unity target)
  if(VELA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${VELA_UNITY_BATCH})
  endif()
endfunction()

# Applies the project's warning set to one of our own targets.
function(vela_warnings target)
  target_compile_options(${target} PRIVATE ${VELA_WARNINGS})
endfunction()

# Threads for every folder (the portability library, the capture layer,
# the test kit), found here so that no folder depends on another's look-up.
find_package(Threads REQUIRED)

# omniORB 4.2 (core, dynamic, COS naming, threads) as one imported target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OMNIORB REQUIRED IMPORTED_TARGET GLOBAL omniORB4 omniDynamic4 omniCOS4 omnithread4)
find_program(OMNIIDL_EXECUTABLE omniidl REQUIRED)

# Rebuilds of the same sources (several build trees, sanitizer trees) reuse
# compiled objects when ccache is there.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Installed libraries, modules and programs find the project's libraries
# from their own place under any prefix, with no LD_LIBRARY_PATH: each
# carries the path from its install directory to the library directory,
# relative to $ORIGIN, so the installed tree also works where it is moved.
# The run path is not transitive, so every installed binary carries it:
# vela_install_rpath(<destination> <target>...) sets it for targets
# installed into <destination> (as given to install(), relative to the
# prefix). An absolute library or destination directory is named as it is.
function(vela_install_rpath destination)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${destination}")
    set(rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH to_lib "/${destination}" "/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/$" "" to_lib "${to_lib}")
    if(to_lib STREQUAL "")
      set(rpath "$ORIGIN")
    else()
      set(rpath "$ORIGIN/${to_lib}")
    endif()
  endif()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()
