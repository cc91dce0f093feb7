# SPDX-License-Identifier: MIT
# Provides dnssd_ipc::dnssd_ipc to a consumer project in one of the ways a real
# project would take it, chosen by DNSSD_IPC_FROM:
#   package       find_package of an installed tree (CMAKE_PREFIX_PATH), of
#                 the library DNSSD_IPC_KIND names (static or shared)
#   subdirectory  add_subdirectory of the source tree DNSSD_IPC_SOURCE_DIR
#   fetchcontent  FetchContent of the source tree DNSSD_IPC_SOURCE_DIR
set(DNSSD_IPC_FROM package CACHE STRING "How to get dnssd_ipc: package, subdirectory or fetchcontent")
set(DNSSD_IPC_VERSION 1.1 CACHE STRING "The version find_package asks for")
set(DNSSD_IPC_KIND "" CACHE STRING "The library find_package asks for: static, shared, or empty for its default")

if(DNSSD_IPC_FROM STREQUAL "package")
  if(DNSSD_IPC_KIND)
    find_package(dnssd_ipc ${DNSSD_IPC_VERSION} CONFIG REQUIRED COMPONENTS ${DNSSD_IPC_KIND})
  else()
    find_package(dnssd_ipc ${DNSSD_IPC_VERSION} CONFIG REQUIRED)
  endif()
elseif(DNSSD_IPC_FROM STREQUAL "subdirectory")
  add_subdirectory("${DNSSD_IPC_SOURCE_DIR}" dnssd_ipc)
elseif(DNSSD_IPC_FROM STREQUAL "fetchcontent")
  include(FetchContent)
  FetchContent_Declare(dnssd_ipc SOURCE_DIR "${DNSSD_IPC_SOURCE_DIR}")
  FetchContent_MakeAvailable(dnssd_ipc)
else()
  message(FATAL_ERROR "DNSSD_IPC_FROM is '${DNSSD_IPC_FROM}'")
endif()
