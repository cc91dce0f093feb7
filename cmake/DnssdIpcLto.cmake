# SPDX-License-Identifier: MIT
# Link-time optimisation, for a library target whose INTERPROCEDURAL_OPTIMIZATION
# property is on (CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON turns it on for every
# target). CMake then compiles to the compiler's intermediate code and archives
# with gcc-ar or llvm-ar, so a program linked with LTO inlines the codecs into
# its own loops. With GCC the objects also keep machine code ("fat"), so the same
# static archive still links into a program built without LTO.
function(dnssd_ipc_lto target)
  get_target_property(ipo ${target} INTERPROCEDURAL_OPTIMIZATION)
  if(NOT ipo)
    return()
  endif()
  include(CheckIPOSupported)
  check_ipo_supported(RESULT supported OUTPUT why LANGUAGES CXX)
  if(NOT supported)
    message(FATAL_ERROR "Link-time optimisation was asked for, but ${CMAKE_CXX_COMPILER_ID} cannot do it here: ${why}")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -ffat-lto-objects)
  endif()
endfunction()
