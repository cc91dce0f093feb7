# SPDX-License-Identifier: MIT
# 32-bit x86 build on an x86-64 host with Debian's g++-12-multilib.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Searches look in the i386 multiarch directories, so the host's 64-bit
# libraries and packages (GoogleTest, Google Benchmark) are not found, while
# header-only packages still are; a 32-bit GoogleTest is given by GTest_DIR.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The versioned multilib packages do not add the /usr/include/asm link that
# the unversioned gcc-multilib adds. Rather than change the system, give the
# build its own include directory that points there.
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
  set(_dnssd_ipc_asm_dir "${CMAKE_BINARY_DIR}/m32-include")
  if(NOT EXISTS "${_dnssd_ipc_asm_dir}/asm")
    file(MAKE_DIRECTORY "${_dnssd_ipc_asm_dir}")
    file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm "${_dnssd_ipc_asm_dir}/asm" SYMBOLIC)
  endif()
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${_dnssd_ipc_asm_dir}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${_dnssd_ipc_asm_dir}")
endif()
