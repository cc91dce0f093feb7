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
  list(JOIN ARGN " " packages)
  if("${${switch}}" STREQUAL "AUTO")
    message(NOTICE "-- ${what}: not built, its packages were not found (Debian: ${packages}); "
      "-D${switch}=ON makes this an error, -D${switch}=OFF leaves it out quietly")
  else()
    message(FATAL_ERROR "${switch} is ${${switch}}, but ${what} cannot be built without its packages: "
      "install them (Debian: ${packages}), or configure with -D${switch}=OFF")
  endif()
endfunction()

# dnssd_ipc_require_test_packages(): the test suite follows BUILD_TESTING and
# needs GoogleTest; fails with what to install or how to leave the tests out.
function(dnssd_ipc_require_test_packages)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "The test suite needs GoogleTest, which was not found: install it "
      "(Debian: libgtest-dev), or configure with -DBUILD_TESTING=OFF to build without the tests")
  endif()
endfunction()
