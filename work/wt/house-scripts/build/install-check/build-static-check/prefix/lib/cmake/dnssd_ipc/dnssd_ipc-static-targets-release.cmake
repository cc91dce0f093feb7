#----------------------------------------------------------------
# Generated CMake target import file for configuration "Release".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "dnssd_ipc::dnssd_ipc" for configuration "Release"
set_property(TARGET dnssd_ipc::dnssd_ipc APPEND PROPERTY IMPORTED_CONFIGURATIONS RELEASE)
set_target_properties(dnssd_ipc::dnssd_ipc PROPERTIES
  IMPORTED_LINK_INTERFACE_LANGUAGES_RELEASE "CXX"
  IMPORTED_LOCATION_RELEASE "${_IMPORT_PREFIX}/lib/libdnssd_ipc.a"
  )

list(APPEND _cmake_import_check_targets dnssd_ipc::dnssd_ipc )
list(APPEND _cmake_import_check_files_for_dnssd_ipc::dnssd_ipc "${_IMPORT_PREFIX}/lib/libdnssd_ipc.a" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
