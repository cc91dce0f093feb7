# SPDX-License-Identifier: MIT
# The version is spelled twice: in project(VERSION), for the library's file
# names and the package files, and in the public header's macros, for code
# that includes it. This fails the configure step when the two differ.
function(dnssd_ipc_check_version header)
  file(STRINGS "${header}" lines REGEX "^#define DNSSD_IPC_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define DNSSD_IPC_VERSION_([A-Z]+) +\"?([0-9.]+)\"?$")
      set(found_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(expected_MAJOR ${PROJECT_VERSION_MAJOR})
  set(expected_MINOR ${PROJECT_VERSION_MINOR})
  set(expected_PATCH ${PROJECT_VERSION_PATCH})
  set(expected_STRING ${PROJECT_VERSION})
  foreach(part MAJOR MINOR PATCH STRING)
    if(NOT "${found_${part}}" STREQUAL "${expected_${part}}")
      message(FATAL_ERROR "${header} says DNSSD_IPC_VERSION_${part} is '${found_${part}}', "
        "but project(VERSION) is ${PROJECT_VERSION}: change both together")
    endif()
  endforeach()
endfunction()
