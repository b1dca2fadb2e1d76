# vela_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TIMEOUT <seconds>] [ENV <VAR=value...>] [GMOCK] [CASES]
#               [PROGRAM <program>] [COST <seconds>])
#
# One GoogleTest executable, registered as one CTest test "<name>"; with
# CASES, each of its cases is a test of its own, "<name>.<Suite>.<Case>",
# so that a parallel run is not held up at its end by one long program.
# Every case then pays the program's start and its environment's set-up
# (an ORB, a manager, a server process) again, which costs more than it
# gains unless the cases are long: a sanitizer adds about a second to every
# start. The cases are listed when ctest starts (DISCOVERY_MODE PRE_TEST):
# the build never runs a test program, which in the sanitizer trees needs
# the environment of the sanitizer run, and a program that a tree does not
# build shows as "<name>_NOT_BUILT", which fails when its labels select it.
# Labels, time-out, environment and cost hold for every case. COST is about
# how many seconds the test (each case) takes under a sanitizer: ctest
# starts the costliest tests first, so that a parallel run of a fresh tree,
# which has no times of its own yet, does not end on one long test alone.
# Labels pick the
# sanitizer runs: "unit" tests run again under ASan+UBSan, "threaded" tests
# under TSan. Each label also gets a build target "tests_<label>" so that a
# sanitizer tree builds only what it runs.
#
# With PROGRAM, the test's files are compiled into <program>, shared with
# the other tests that name it, rather than into a program of their own:
# the files of a program compile as one translation unit (a unity build),
# which costs a fraction of compiling each apart, since most of a test
# file's compile is the headers, templates and GoogleTest code that every
# test file instantiates again. The test "<name>" still runs only its own
# files' cases, in a process of its own: it runs the program with
# --testkit_sources=<its files> (testkit/src/SelectingMain.cpp), and its
# time-out and environment are its own. A target "<name>" builds the
# program. The tests of one program have the same labels (the labels
# decide which trees build it), no CASES, no main of their own, and the
# same process set-up: a file that sets up a global test environment (an
# ORB, a manager) or a static object with a process-wide effect would set
# it up for every test of the program. Their files share one translation
# unit, so the names in their anonymous namespaces must differ; compile
# options (definitions, include directories, dependencies) go on the
# program.
#
# Layout: a test file is a test of its own (one vela_add_test line in its
# folder's CMakeLists.txt), or one more of SOURCES of the test whose
# environment it shares (its ORB, manager or servers: the global test
# environments are one per process). Each program is built in the
# sanitizer trees its labels select, so a new file lands in the trees its
# test runs in. The cost of a program is its compile: a link with mold is
# a small fraction of it (scripts/test.sh prints what each phase takes).
#
# One test, quickly: "cmake --build build --target <name>", then
# "ctest --test-dir build -R '^<name>$'" or the program itself with
# --gtest_filter=<Suite>.<Case> (README.md, "Tests").

include(GoogleTest)

set(VELA_TEST_TIMEOUT 300 CACHE STRING "Default time-out of one test in seconds")

# Test programs and the probes they start are compiled without optimisation
# in an optimised tree: they are most of what the tree compiles, and at -O0
# they compile about a third faster. The code under test is the libraries
# and modules, which keep the tree's flags; the benchmarks, which measure
# speed, are not test programs. A sanitizer tree (Debug) is at -O0 already.
function(vela_test_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
endfunction()

function(vela_add_test name)
  if(NOT VELA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GMOCK;CASES" "TIMEOUT;PROGRAM;COST" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${VELA_TEST_TIMEOUT})
  endif()
  if(T_PROGRAM)
    _vela_add_test_in_program(${name} ${T_PROGRAM})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  vela_warnings(${name})
  vela_test_flags(${name})
  if(T_GMOCK)
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE testkit ${T_LIBS})
  set_property(GLOBAL APPEND PROPERTY VELA_PCH_USERS ${name})
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELA_TESTS_${label} ${name})
    set_property(GLOBAL APPEND PROPERTY VELA_TEST_LABELS ${label})
  endforeach()

  if(NOT T_CASES)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
      LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}" COST ${T_COST})
    return()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_TESTS
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120)
  # gtest_discover_tests hands its PROPERTIES on flattened, which breaks
  # list values (two labels, two variables): a script of our own, read by
  # ctest after the discovery's, sets them on the cases, or on the stand-in
  # test of a program that is not built.
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake"
"if(DEFINED ${name}_TESTS)
  set(tests \"\${${name}_TESTS}\")
else()
  set(tests ${name}_NOT_BUILT)
endif()
set_tests_properties(\${tests} PROPERTIES TIMEOUT ${T_TIMEOUT}
  LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${T_ENV}]==] COST ${T_COST})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
endfunction()

# The PROGRAM form of vela_add_test, called with its parsed arguments (T_*)
# in scope.
macro(_vela_add_test_in_program name program)
  if(T_CASES)
    message(FATAL_ERROR "Test ${name}: a test in a shared program (PROGRAM ${program}) cannot have CASES")
  endif()
  set(_labels ${T_LABELS})
  list(SORT _labels)
  if(NOT TARGET ${program})
    add_executable(${program})
    vela_warnings(${program})
    vela_test_flags(${program})
    target_link_libraries(${program} PRIVATE testkit_main testkit)
    set_property(TARGET ${program} PROPERTY VELA_TEST_PROGRAM_LABELS "${_labels}")
    if(VELA_UNITY)
      # In a unity build no test file is the main file, so GCC would take
      # every fixture in an anonymous namespace for one in a header.
      set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      target_compile_options(${program} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    set_property(GLOBAL APPEND PROPERTY VELA_PCH_USERS ${program})
    foreach(label IN LISTS T_LABELS)
      set_property(GLOBAL APPEND PROPERTY VELA_TESTS_${label} ${program})
      set_property(GLOBAL APPEND PROPERTY VELA_TEST_LABELS ${label})
    endforeach()
  else()
    get_target_property(_program_labels ${program} VELA_TEST_PROGRAM_LABELS)
    if(NOT _program_labels STREQUAL _labels)
      message(FATAL_ERROR "Test ${name} has the labels \"${T_LABELS}\" but the other tests of its program ${program} have \"${_program_labels}\": the labels decide which trees build a program")
    endif()
  endif()
  target_sources(${program} PRIVATE ${T_SOURCES})
  if(T_GMOCK)
    target_link_libraries(${program} PRIVATE GTest::gmock)
  endif()
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  set(_files "")
  foreach(_source IN LISTS T_SOURCES)
    get_filename_component(_source ${_source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _files ${_source})
  endforeach()
  list(JOIN _files "," _files)
  add_custom_target(${name})
  add_dependencies(${name} ${program})
  add_test(NAME ${name} COMMAND ${program} --testkit_sources=${_files})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}" COST ${T_COST})
  unset(_labels)
  unset(_program_labels)
  unset(_files)
  unset(_source)
endmacro()

# vela_add_probe(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
#
# A program that tests start as a child process (a probe; the manager is
# one per process, so each scenario runs in a process of its own). It links
# testkit and LIBS and is built with the test group of each label, so that
# the sanitizer trees have it.
function(vela_add_probe name)
  if(NOT VELA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  vela_warnings(${name})
  vela_test_flags(${name})
  target_link_libraries(${name} PRIVATE testkit ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY VELA_PCH_USERS ${name})
  foreach(label IN LISTS P_LABELS)
    vela_add_to_test_group(${label} ${name})
  endforeach()
endfunction()

# Adds an extra target to the build group of a label (a helper module or
# program that a labelled test needs at run time).
function(vela_add_to_test_group label target)
  set_property(GLOBAL APPEND PROPERTY VELA_TESTS_${label} ${target})
  set_property(GLOBAL APPEND PROPERTY VELA_TEST_LABELS ${label})
endfunction()

function(vela_finish_test_groups)
  get_property(labels GLOBAL PROPERTY VELA_TEST_LABELS)
  # The sanitizer runs build these two groups; they exist even when empty.
  list(APPEND labels unit threaded)
  if(labels)
    list(REMOVE_DUPLICATES labels)
  endif()
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY VELA_TESTS_${label})
    add_custom_target(tests_${label})
    if(targets)
      add_dependencies(tests_${label} ${targets})
    endif()
  endforeach()
endfunction()

