# SPDX-License-Identifier: MIT
# The tool's standard output and input carry raw bytes unchanged, as on a
# POSIX host; a C runtime in text mode would write 0x0a as 0x0d 0x0a and stop
# reading at 0x1a. Runs where the process-based tool tests cannot:
#   cmake -DTOOL=<dnssd-ipc> -DEMULATOR=<a|b|c> -DWORK=<dir> -P binary_streams.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY "${WORK}")
set(message "${WORK}/message.bin")

# 0x0d0a1a0a: a carriage return, two line feeds and the byte that ends a text stream.
execute_process(COMMAND ${emulator} "${TOOL}" encode u32:0x0d0a1a0a
  OUTPUT_FILE "${message}" RESULT_VARIABLE status)
file(READ "${message}" written HEX)
if(NOT status EQUAL 0 OR NOT written STREQUAL "0d0a1a0a")
  message(FATAL_ERROR "encode u32:0x0d0a1a0a exited with ${status} and wrote [${written}], not [0d0a1a0a]")
endif()

execute_process(COMMAND ${emulator} "${TOOL}" decode u32
  INPUT_FILE "${message}" OUTPUT_VARIABLE decoded RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT decoded MATCHES "218765834")
  message(FATAL_ERROR "decode u32 of those bytes exited with ${status} and printed: ${decoded}")
endif()
message(STATUS "raw bytes pass through standard output and standard input unchanged")
