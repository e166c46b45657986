# Warnings and sanitizers for every target of the project: link vemor_options.
add_library(vemor_options INTERFACE)
target_compile_options(vemor_options INTERFACE -Wall -Wextra -Wpedantic)
if(VEMOR_WERROR)
  target_compile_options(vemor_options INTERFACE -Werror)
endif()

if(VEMOR_SANITIZE STREQUAL "address")
  target_compile_options(vemor_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vemor_options INTERFACE -fsanitize=address,undefined)
elseif(VEMOR_SANITIZE STREQUAL "thread")
  target_compile_options(vemor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vemor_options INTERFACE -fsanitize=thread)
elseif(NOT VEMOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VEMOR_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Which suites a build folder holds: "all", or "rest" for the release pass of scripts/test, which
# builds and runs only what the AddressSanitizer pass leaves out (the slow core suites).
set(VEMOR_TEST_SET "all" CACHE STRING "Test suites to build: 'all', or 'rest' (the ones the ASan pass leaves out)")
if(NOT VEMOR_TEST_SET MATCHES "^(all|rest)$")
  message(FATAL_ERROR "VEMOR_TEST_SET must be 'all' or 'rest'")
endif()

# vemor_add_test(NAME SOURCES... LIBS... [LABELS slow] [TSAN]): one GoogleTest executable, its cases
# registered with ctest one by one. A suite has one label, "unit" unless it says "slow"; the window
# suites (tests/ui) get theirs with "ui-" in front, so that ctest -L ui picks them out while
# -L unit and -LE slow still match them as before. Under AddressSanitizer the slow suites are left
# out except the window suites: the windows' memory errors show nowhere else, while the slow core
# suites repeat what the quick ones already cover. Under ThreadSanitizer only the suites marked
# TSAN (the threaded pipelines) are built.
function(vemor_add_test name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(window_suite OFF)
  if(CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests/ui")
    set(window_suite ON)
  endif()
  if(VEMOR_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  if(VEMOR_SANITIZE STREQUAL "address" AND "slow" IN_LIST T_LABELS AND NOT window_suite)
    return()
  endif()
  if(VEMOR_TEST_SET STREQUAL "rest" AND (window_suite OR NOT "slow" IN_LIST T_LABELS))
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS "unit")
  endif()
  if(window_suite)
    list(TRANSFORM T_LABELS PREPEND "ui-")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vemor_test_main vemor_options)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The environment the programs need comes from tests/TestMain.cpp: a list given here as a
  # property would lose every entry after the first on its way through test discovery.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
