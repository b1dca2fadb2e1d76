# vela_idl_library(<name> OUTPUT_SUBDIR <dir> FILES <idl files...>
#                  [INCLUDE_DIRS <dirs...>] [HIDDEN])
#
# Runs omniidl (C++ back end, TypeCodes and Any support) on each IDL file at
# build time and compiles the stubs, skeletons and dynamic units into an
# OBJECT library <name>. Generated files go to
# ${VELA_GENERATED_DIR}/<dir>/, so that code includes them as
# <dir/File.hh> (for example <vela/idl/RTC.hh>). The generated code is not
# ours: it compiles without our warning set. Unless HIDDEN is given its
# symbols are exported from the shared library that takes the objects.

set(VELA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

function(vela_idl_library name)
  cmake_parse_arguments(I "HIDDEN" "OUTPUT_SUBDIR" "FILES;INCLUDE_DIRS" ${ARGN})
  set(outdir ${VELA_GENERATED_DIR}/${I_OUTPUT_SUBDIR})
  file(MAKE_DIRECTORY ${outdir})
  set(idl_includes)
  set(idl_deps)
  foreach(dir IN LISTS I_INCLUDE_DIRS)
    list(APPEND idl_includes -I${dir})
    file(GLOB dir_idls ${dir}/*.idl)
    list(APPEND idl_deps ${dir_idls})
  endforeach()
  set(sources)
  set(headers)
  foreach(idl IN LISTS I_FILES)
    get_filename_component(idl_abs ${idl} ABSOLUTE)
    get_filename_component(idl_dir ${idl_abs} DIRECTORY)
    get_filename_component(stem ${idl} NAME_WE)
    file(GLOB sibling_idls ${idl_dir}/*.idl)
    set(outs ${outdir}/${stem}.hh ${outdir}/${stem}SK.cc ${outdir}/${stem}DynSK.cc)
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${OMNIIDL_EXECUTABLE} -bcxx -Wba -Wbuse_quotes
              -Wbh=.hh -Wbs=SK.cc -Wbd=DynSK.cc
              -I${idl_dir} ${idl_includes} -C${outdir} ${idl_abs}
      DEPENDS ${idl_abs} ${sibling_idls} ${idl_deps}
      COMMENT "omniidl ${stem}.idl"
      VERBATIM)
    list(APPEND sources ${outdir}/${stem}SK.cc ${outdir}/${stem}DynSK.cc)
    list(APPEND headers ${outdir}/${stem}.hh)
  endforeach()
  add_library(${name} OBJECT ${sources} ${headers})
  target_link_libraries(${name} PUBLIC PkgConfig::OMNIORB)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${VELA_GENERATED_DIR}>)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -w)
  if(NOT I_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
  endif()
  set_property(TARGET ${name} PROPERTY VELA_IDL_HEADERS ${headers})
endfunction()
