# SPDX-License-Identifier: MIT
# Test programs built twice: calling the library, and in the inline mode
# (DNSSD_IPC_INLINE), where every codec but get_string is compiled into the
# program from the header. The inline twin is NAME_inline; its GoogleTest cases
# carry the suffix .inline.
#
# dnssd_ipc_test_program(NAME SOURCES file...
#   [LIBRARY_SOURCES file...]   only in the library mode
#   [LIBRARIES target...]       linked besides dnssd_ipc::dnssd_ipc
#   [PROPERTIES prop value...]  instead of C++17 without extensions
#   [OPTIONS flag...]           instead of the project's warnings
#   [INLINE_OPTIONS flag...]    added in the inline mode
#   [TEST_PROPERTIES prop value...]  set on each of its tests
#   [GTEST]                     a GoogleTest program: each case is a test
#   [OBJECT])                   compiled only: an object library, no test
function(dnssd_ipc_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GTEST;OBJECT" ""
    "SOURCES;LIBRARY_SOURCES;LIBRARIES;PROPERTIES;OPTIONS;INLINE_OPTIONS;TEST_PROPERTIES")
  foreach(mode IN ITEMS library inline)
    set(sources ${arg_SOURCES})
    set(options ${arg_OPTIONS})
    if(mode STREQUAL "library")
      set(target ${name})
      list(APPEND sources ${arg_LIBRARY_SOURCES})
    else()
      set(target ${name}_inline)
      list(APPEND options ${arg_INLINE_OPTIONS})
    endif()
    if(arg_OBJECT)
      add_library(${target} OBJECT ${sources})
    else()
      add_executable(${target} ${sources})
    endif()
    if(mode STREQUAL "inline")
      target_compile_definitions(${target} PRIVATE DNSSD_IPC_INLINE)
    endif()
    target_link_libraries(${target} PRIVATE dnssd_ipc::dnssd_ipc ${arg_LIBRARIES})
    if(arg_PROPERTIES)
      set_target_properties(${target} PROPERTIES ${arg_PROPERTIES})
    else()
      target_compile_features(${target} PRIVATE cxx_std_17)
      set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    endif()
    if(arg_OPTIONS OR arg_INLINE_OPTIONS)
      target_compile_options(${target} PRIVATE ${options})
    else()
      dnssd_ipc_warnings(${target})
    endif()
    if(arg_GTEST)
      set(suffix "")
      if(mode STREQUAL "inline")
        set(suffix .inline)
      endif()
      gtest_discover_tests(${target} TEST_SUFFIX "${suffix}" DISCOVERY_TIMEOUT 60
        PROPERTIES ${arg_TEST_PROPERTIES})
    elseif(NOT arg_OBJECT)
      add_test(NAME ${target} COMMAND ${target})
      if(arg_TEST_PROPERTIES)
        set_tests_properties(${target} PROPERTIES ${arg_TEST_PROPERTIES})
      endif()
    endif()
  endforeach()
endfunction()
