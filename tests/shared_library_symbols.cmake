# SPDX-License-Identifier: MIT
# Checks what the shared library offers and what it needs from others:
#   cmake -DLIBRARY=<file> -DNM=<nm> -DOBJDUMP=<objdump> -DSONAME=<name> -P shared_library_symbols.cmake
#   cmake -DLIBRARY=<dll> -DOBJDUMP=<objdump> -P shared_library_symbols.cmake
# Works with GNU binutils and with their LLVM counterparts on an ELF shared
# object, and with GNU objdump on a Windows DLL.
cmake_minimum_required(VERSION 3.20)

# Exactly the nine functions of the header, as code.
set(expected_exports
    ConvertHeaderBytes get_rdata get_string get_uint16 get_uint32 put_rdata put_string put_uint16 put_uint32)

# Strong imports: the C library's string and memory routines, nothing else
# (no allocator, no I/O, no C++ runtime). A compiler may call any of them for
# a copy or a search it generates itself.
set(allowed_imports memchr memcmp memcpy memmove memset stpcpy strchr strcpy strlen strnlen)

# Weak references that the toolchain's start files (crtbeginS.o, crti.o) put
# into every shared library, used only if something else provides them:
#   __cxa_finalize   glibc's, runs the library's destructors at dlclose;
#   __gmon_start__   the gprof hook, present only in profiled programs;
#   _ITM_*           the transactional-memory clone table, libitm's.
set(allowed_weak_imports __cxa_finalize __gmon_start__ _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable)

set(failures "")

execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
  OUTPUT_VARIABLE headers RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${error}")
endif()

# A DLL: the names of its export table, and the DLLs it imports from, which
# must be the system's own (the C runtime and the kernel), so that the DLL
# needs no compiler runtime beside it.
if(headers MATCHES "\nThe Export Tables")
  # Lines "\t[   0] ConvertHeaderBytes" of the name table; those of the
  # address table go on with "+base[".
  string(REGEX MATCHALL "\t\[ *[0-9]+\] [A-Za-z_][A-Za-z0-9_@]*\n" entries "${headers}")
  set(exported "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\t\[ *[0-9]+\] ([^\n]+)\n$" "\\1" name "${entry}")
    list(APPEND exported "${name}")
  endforeach()
  list(SORT exported)
  if(NOT exported STREQUAL expected_exports)
    string(APPEND failures "exports are [${exported}], expected [${expected_exports}]\n")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  list(TRANSFORM imports REPLACE "^DLL Name: " "")
  foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
      string(APPEND failures "imports from ${dll}\n")
    endif()
  endforeach()
  if(failures)
    message(FATAL_ERROR "${LIBRARY}:\n${failures}")
  endif()
  message(STATUS "${LIBRARY}: exports the nine functions, imports from [${imports}]")
  return()
endif()

# Lines of `nm -D` as "TYPE NAME", symbol versions (memcpy@GLIBC_2.14) cut off.
function(dynamic_symbols out)
  execute_process(COMMAND "${NM}" -D ${ARGN} "${LIBRARY}"
    OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${error}")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(symbols "")
  foreach(line IN LISTS lines)
    if(line MATCHES "([A-Za-z]) ([^ @]+)(@.*)?$")
      list(APPEND symbols "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "unexpected line from ${NM}: ${line}")
    endif()
  endforeach()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

dynamic_symbols(defined --defined-only)
set(exported "")
foreach(symbol IN LISTS defined)
  string(REGEX REPLACE "^(.) (.*)$" "\\1;\\2" parts "${symbol}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  list(APPEND exported "${name}")
  if(NOT type STREQUAL "T")
    string(APPEND failures "exported ${name} is of type ${type}, not a function\n")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected_exports)
  string(APPEND failures "exports are [${exported}], expected [${expected_exports}]\n")
endif()

dynamic_symbols(undefined --undefined-only)
foreach(symbol IN LISTS undefined)
  string(REGEX REPLACE "^(.) (.*)$" "\\1;\\2" parts "${symbol}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  if(type STREQUAL "w" OR type STREQUAL "v")
    set(allowed ${allowed_weak_imports} ${allowed_imports})
  else()
    set(allowed ${allowed_imports})
  endif()
  if(NOT name IN_LIST allowed)
    string(APPEND failures "imports ${name} (type ${type})\n")
  endif()
endforeach()

# The C library is the one library it may depend on, and it carries its major
# version in its SONAME.
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "^NEEDED +" "" library "${entry}")
  if(NOT library MATCHES "^libc\\.so\\.[0-9]+$")
    string(APPEND failures "depends on ${library}\n")
  endif()
endforeach()
if(NOT headers MATCHES "SONAME +([^\n]+)")
  string(APPEND failures "has no SONAME\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  string(APPEND failures "SONAME is ${CMAKE_MATCH_1}, expected ${SONAME}\n")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: exports the nine functions, imports [${undefined}], needs [${needed}]")
