# SPDX-License-Identifier: MIT
# Warnings for the project's own targets, as errors, when DNSSD_IPC_DEVELOPER
# is on; a consumer that adds this tree as a subdirectory gets none of them.
function(dnssd_ipc_warnings target)
  if(NOT DNSSD_IPC_DEVELOPER)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wcast-qual -Wcast-align -Wformat=2 -Wundef -Wnull-dereference -Werror)
  endif()
endfunction()
