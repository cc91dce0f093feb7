# SPDX-License-Identifier: MIT
# The parts built beside the library, and what each needs. The library itself
# needs only CMake and a C++17 compiler; a part whose packages are missing is
# left out with one message, unless it was asked for.

# dnssd_ipc_part_switch(SWITCH DEFAULT DOC): a part's cache switch, AUTO (build
# it when what it needs is found), ON (it must be built) or OFF.
function(dnssd_ipc_part_switch switch default doc)
  set(${switch} ${default} CACHE STRING "${doc}: AUTO (when its packages are found), ON or OFF")
  set_property(CACHE ${switch} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# dnssd_ipc_part_wanted(OUT SWITCH): whether the part may be built at all.
function(dnssd_ipc_part_wanted out switch)
  if("${${switch}}" STREQUAL "AUTO" OR ${switch})
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# dnssd_ipc_part_unavailable(SWITCH WHAT DEBIAN_PACKAGE...): a part cannot be
# built for want of the named packages. Asked for (ON), that is an error; on
# AUTO the part is left out with one message. The caller returns after it.
function(dnssd_ipc_part_unavailable switch what)
  dnssd_ipc_part_missing("${${switch}}" ${switch} "${what}" ${ARGN})
endfunction()

# dnssd_ipc_part_missing(MODE SWITCH WHAT DEBIAN_PACKAGE...): the same, for a
# part whose switch is MODE (AUTO, or anything that means asked for).
function(dnssd_ipc_part_missing mode switch what)
  list(JOIN ARGN " " packages)
  if(mode STREQUAL "AUTO")
    message(NOTICE "-- ${what}: not built, it needs packages that were not found (Debian: ${packages}); "
      "-D${switch}=ON makes this an error, -D${switch}=OFF leaves it out quietly")
  else()
    message(FATAL_ERROR "${switch} is ${mode}, but ${what} needs packages that were not found: "
      "install them (Debian: ${packages}), or configure with -D${switch}=OFF")
  endif()
endfunction()

# dnssd_ipc_testing_switch(): CTest's BUILD_TESTING, for the top-level project.
# Set by the user (command line, preset or cache), it is honoured as it is; left
# to its default, the suite is built when GoogleTest is found, like the other
# parts. The developer presets set it, so they fail instead of losing the suite.
macro(dnssd_ipc_testing_switch)
  if(NOT DEFINED CACHE{BUILD_TESTING})
    set(DNSSD_IPC_TESTING_BY_DEFAULT ON CACHE INTERNAL "BUILD_TESTING was left to its default")
  endif()
  option(BUILD_TESTING "Build the test suite (needs GoogleTest)" ON)
endmacro()

# dnssd_ipc_test_packages_found(OUT): whether the test suite can be built;
# fails, or says once that it is left out, when GoogleTest is missing.
function(dnssd_ipc_test_packages_found out)
  find_package(GTest QUIET)
  set(${out} ${GTest_FOUND} PARENT_SCOPE)
  if(GTest_FOUND)
    return()
  endif()
  set(mode ON)
  if(DNSSD_IPC_TESTING_BY_DEFAULT AND BUILD_TESTING)
    set(mode AUTO)
  endif()
  dnssd_ipc_part_missing(${mode} BUILD_TESTING "the test suite" libgtest-dev)
endfunction()
