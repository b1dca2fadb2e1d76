# vela_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TIMEOUT <seconds>] [ENV <VAR=value...>] [GMOCK])
#
# One GoogleTest executable registered as one CTest test. Labels pick the
# sanitizer runs: "unit" tests run again under ASan+UBSan, "threaded" tests
# under TSan. Each label also gets a build target "tests_<label>" so that a
# sanitizer tree builds only what it runs.

set(VELA_TEST_TIMEOUT 300 CACHE STRING "Default time-out of one test in seconds")

function(vela_add_test name)
  if(NOT VELA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GMOCK" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vela_warnings(${name})
  if(T_GMOCK)
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE testkit ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${VELA_TEST_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    foreach(label IN LISTS T_LABELS)
      set_property(GLOBAL APPEND PROPERTY VELA_TESTS_${label} ${name})
      set_property(GLOBAL APPEND PROPERTY VELA_TEST_LABELS ${label})
    endforeach()
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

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
  target_link_libraries(${name} PRIVATE testkit ${P_LIBS})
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
