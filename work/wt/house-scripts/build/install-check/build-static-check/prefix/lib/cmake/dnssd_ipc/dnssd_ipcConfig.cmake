# SPDX-License-Identifier: MIT
# find_package(dnssd_ipc [VERSION] [COMPONENTS static|shared]) defines
# dnssd_ipc::dnssd_ipc as the library asked for, or, without a component, as
# the shared library when it is installed and the static one otherwise (the
# choice a linker makes for -ldnssd_ipc).

####### Expanded from @PACKAGE_INIT@ by configure_package_config_file() #######
####### Any changes to this file will be overwritten by the next CMake run ####
####### The input file was dnssd_ipcConfig.cmake.in                            ########

get_filename_component(PACKAGE_PREFIX_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../" ABSOLUTE)

macro(set_and_check _var _file)
  set(${_var} "${_file}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "File or directory ${_file} referenced by variable ${_var} does not exist !")
  endif()
endmacro()

macro(check_required_components _NAME)
  foreach(comp ${${_NAME}_FIND_COMPONENTS})
    if(NOT ${_NAME}_${comp}_FOUND)
      if(${_NAME}_FIND_REQUIRED_${comp})
        set(${_NAME}_FOUND FALSE)
      endif()
    endif()
  endforeach()
endmacro()

####################################################################################

set(_dnssd_ipc_installed "")
foreach(_dnssd_ipc_kind IN ITEMS shared static)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/dnssd_ipc-${_dnssd_ipc_kind}-targets.cmake")
    list(APPEND _dnssd_ipc_installed ${_dnssd_ipc_kind})
  endif()
endforeach()

set(_dnssd_ipc_wanted "")
foreach(_dnssd_ipc_component IN LISTS ${CMAKE_FIND_PACKAGE_NAME}_FIND_COMPONENTS)
  if(NOT _dnssd_ipc_component MATCHES "^(static|shared)$")
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
      "unknown component '${_dnssd_ipc_component}': the components are static and shared")
    return()
  elseif(_dnssd_ipc_wanted AND NOT _dnssd_ipc_wanted STREQUAL _dnssd_ipc_component)
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "the components static and shared exclude each other")
    return()
  endif()
  set(_dnssd_ipc_wanted ${_dnssd_ipc_component})
endforeach()
# One definition of the target where it is visible: a later find_package
# there must ask for the same kind, or for none.
set(_dnssd_ipc_loaded "")
if(TARGET dnssd_ipc::dnssd_ipc)
  get_target_property(_dnssd_ipc_loaded dnssd_ipc::dnssd_ipc TYPE)
  string(REGEX REPLACE "_LIBRARY$" "" _dnssd_ipc_loaded "${_dnssd_ipc_loaded}")
  string(TOLOWER "${_dnssd_ipc_loaded}" _dnssd_ipc_loaded)
endif()
if(NOT _dnssd_ipc_wanted AND _dnssd_ipc_loaded)
  set(_dnssd_ipc_wanted ${_dnssd_ipc_loaded})
elseif(NOT _dnssd_ipc_wanted AND _dnssd_ipc_installed)
  list(GET _dnssd_ipc_installed 0 _dnssd_ipc_wanted)
elseif(NOT _dnssd_ipc_wanted)
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "no targets file in ${CMAKE_CURRENT_LIST_DIR}")
  return()
endif()
if(_dnssd_ipc_loaded AND NOT _dnssd_ipc_loaded STREQUAL _dnssd_ipc_wanted)
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
    "the ${_dnssd_ipc_loaded} library was already found in this project, as dnssd_ipc::dnssd_ipc")
  return()
elseif(NOT _dnssd_ipc_wanted IN_LIST _dnssd_ipc_installed)
  list(JOIN _dnssd_ipc_installed " and " _dnssd_ipc_installed)
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
    "the ${_dnssd_ipc_wanted} library is not installed in ${PACKAGE_PREFIX_DIR} (only the ${_dnssd_ipc_installed})")
  return()
endif()
if(NOT _dnssd_ipc_loaded)
  include("${CMAKE_CURRENT_LIST_DIR}/dnssd_ipc-${_dnssd_ipc_wanted}-targets.cmake")
endif()
set(${CMAKE_FIND_PACKAGE_NAME}_${_dnssd_ipc_wanted}_FOUND TRUE)
check_required_components(${CMAKE_FIND_PACKAGE_NAME})
