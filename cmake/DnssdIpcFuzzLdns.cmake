# SPDX-License-Identifier: MIT
# The fuzz harnesses' sanitizers, and the ldns they link: Debian's source
# package built with the same flags (fuzz/sanitized-ldns.sh), so that a
# memory error inside ldns stops a harness as one in the tool's code does.

# The sanitizers of the fuzz preset's harnesses; an OSS-Fuzz-style build
# (DNSSD_IPC_FUZZ_ENGINE) brings its own in CMAKE_C_FLAGS and CMAKE_CXX_FLAGS.
set(dnssd_ipc_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

set(DNSSD_IPC_FUZZ_LDNS_PREFIX "" CACHE PATH
  "An ldns built with the fuzz harnesses' sanitizers by fuzz/sanitized-ldns.sh (empty: built in the build tree)")

# dnssd_ipc_fuzz_ldns(): the imported target dnssd_ipc_fuzz_ldns, built at
# configure time into the build tree unless DNSSD_IPC_FUZZ_LDNS_PREFIX names
# one already built.
function(dnssd_ipc_fuzz_ldns)
  if(TARGET dnssd_ipc_fuzz_ldns)
    return()
  endif()
  set(prefix "${DNSSD_IPC_FUZZ_LDNS_PREFIX}")
  if(NOT prefix)
    set(prefix "${CMAKE_BINARY_DIR}/sanitized-ldns")
    set(flags "${CMAKE_C_FLAGS}")
    if(NOT DNSSD_IPC_FUZZ_ENGINE)
      list(JOIN dnssd_ipc_fuzz_sanitizers " " sanitizers)
      string(APPEND flags " -fsanitize=fuzzer-no-link ${sanitizers}")
    endif()
    message(STATUS "ldns with the fuzz harnesses' sanitizers, in ${prefix}")
    execute_process(
      COMMAND env "CC=${CMAKE_C_COMPILER}" "CFLAGS=${flags}"
              bash "${PROJECT_SOURCE_DIR}/fuzz/sanitized-ldns.sh" "${prefix}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "fuzz/sanitized-ldns.sh failed (above); "
                          "-DDNSSD_IPC_TOOL_LDNS=OFF builds the harnesses without ldns")
    endif()
  endif()
  if(NOT EXISTS "${prefix}/lib/libldns.a")
    message(FATAL_ERROR "no ${prefix}/lib/libldns.a: build it with fuzz/sanitized-ldns.sh")
  endif()
  # ldns is built with OpenSSL, as Debian builds it.
  find_package(OpenSSL REQUIRED)
  add_library(dnssd_ipc_fuzz_ldns STATIC IMPORTED GLOBAL)
  set_target_properties(dnssd_ipc_fuzz_ldns PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/libldns.a"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_LINK_LIBRARIES "${OPENSSL_SSL_LIBRARY};${OPENSSL_CRYPTO_LIBRARY}")
endfunction()
