# SPDX-License-Identifier: MIT
# How the library is built as a self-contained C library and how it is
# installed: header, static or shared library, CMake package and pkg-config
# file. The same target, dnssd_ipc::dnssd_ipc, serves find_package,
# add_subdirectory and FetchContent. A static and a shared build may be
# installed into one prefix, as a distribution's -dev package holds both:
# each writes its own CMake targets file, and the files they share (headers,
# package configuration, pkg-config file) are the same from either build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(DNSSD_IPC_INSTALL "Generate the install rules" ${PROJECT_IS_TOP_LEVEL})

function(dnssd_ipc_package target)
  # Only the functions marked DNSSD_IPC_API in the header (DNSSD_IPC_CODEC
  # outside the inline mode is the same) are exported. The code uses neither
  # exceptions nor RTTI, so it needs nothing of the C++ runtime; --as-needed
  # keeps the C++ driver's libraries out of the shared library's dependencies
  # as well.
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    DEFINE_SYMBOL DNSSD_IPC_EXPORTS
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endif()
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE LINKER:--as-needed)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Selects dllimport in the header on Windows; has no effect elsewhere.
    target_compile_definitions(${target} INTERFACE DNSSD_IPC_SHARED)
  endif()
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(DNSSD_IPC_INSTALL)
    dnssd_ipc_install(${target})
  endif()
endfunction()

# A directory as the pkg-config file spells it: under ${prefix} unless the
# install directory is absolute.
function(dnssd_ipc_pkg_config_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

function(dnssd_ipc_install target)
  set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/dnssd_ipc")
  set(pkg_config_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  get_target_property(type ${target} TYPE)
  set(kind static)
  set(DNSSD_IPC_PC_CFLAGS "")
  if(type STREQUAL "SHARED_LIBRARY")
    set(kind shared)
    # Only Windows needs the macro, and there a prefix holds one kind, since
    # the static library and the DLL's import library both answer -ldnssd_ipc.
    if(WIN32)
      set(DNSSD_IPC_PC_CFLAGS " -DDNSSD_IPC_SHARED")
    endif()
  endif()

  install(TARGETS ${target} EXPORT dnssd_ipcTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The codecs' header and the machinery under it are installed for the inline mode of
  # dnssd_ipc.h, which includes them.
  install(FILES "${PROJECT_SOURCE_DIR}/src/dnssd_ipc.h" "${PROJECT_SOURCE_DIR}/src/dnssd_ipc_codecs.h"
    "${PROJECT_SOURCE_DIR}/src/dnssd_ipc_machinery.h" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT dnssd_ipcTargets NAMESPACE dnssd_ipc:: DESTINATION ${cmake_dir}
    FILE dnssd_ipc-${kind}-targets.cmake)
  # The header-only C++ layer, beside the C header it includes.
  install(FILES "${PROJECT_SOURCE_DIR}/src/dnssd_ipc.hpp" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/dnssd_ipcConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/dnssd_ipcConfig.cmake" INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/dnssd_ipcConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/dnssd_ipcConfig.cmake"
    "${PROJECT_BINARY_DIR}/dnssd_ipcConfigVersion.cmake" DESTINATION ${cmake_dir})

  # Two pkg-config files, and the install picks one by the prefix it installs
  # to (which `cmake --install --prefix` may change after the configure
  # step). In /usr the file names its directories plainly, so pkg-config
  # drops -I/usr/include and -L/usr/lib/... as the system's own and gives
  # just -ldnssd_ipc. Anywhere else it finds its prefix from its own
  # location, so the tree stays usable when installed elsewhere or moved.
  dnssd_ipc_pkg_config_dir(DNSSD_IPC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  dnssd_ipc_pkg_config_dir(DNSSD_IPC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  if(IS_ABSOLUTE "${pkg_config_dir}")
    set(DNSSD_IPC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    # Only the relative path from the pkg-config directory back up to the
    # prefix matters: the one here is a placeholder.
    file(RELATIVE_PATH up "/prefix/${pkg_config_dir}" "/prefix")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(DNSSD_IPC_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/cmake/dnssd_ipc.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/relocatable/dnssd_ipc.pc"
    @ONLY)
  set(DNSSD_IPC_PC_PREFIX "/usr")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/dnssd_ipc.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/system/dnssd_ipc.pc"
    @ONLY)
  set(pc_variants "${PROJECT_BINARY_DIR}/pkgconfig")
  if(IS_ABSOLUTE "${pkg_config_dir}")
    install(FILES "${pc_variants}/relocatable/dnssd_ipc.pc" DESTINATION ${pkg_config_dir})
  else()
    string(CONFIGURE [=[
      set(dnssd_ipc_pc_variant relocatable)
      if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/*$")
        set(dnssd_ipc_pc_variant system)
      endif()
      file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@pkg_config_dir@" TYPE FILE
        FILES "@pc_variants@/${dnssd_ipc_pc_variant}/dnssd_ipc.pc")
    ]=] pick_pc_file @ONLY)
    install(CODE "${pick_pc_file}")
  endif()
endfunction()
