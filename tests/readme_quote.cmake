# SPDX-License-Identifier: MIT
# Fails unless the code block after "<!-- readme-snippet: MARKER -->" in
# README is EXAMPLE, less its first line (the SPDX line), byte for byte: the
# README shows only code that is built and run.
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)
string(FIND "${readme}" "<!-- readme-snippet: ${MARKER} -->\n```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no C++ block marked ${MARKER}")
endif()
string(LENGTH "<!-- readme-snippet: ${MARKER} -->\n```cpp\n" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```\n" stop)
string(SUBSTRING "${rest}" 0 ${stop} quoted)
string(FIND "${example}" "\n" first_line_end)
math(EXPR first_line_end "${first_line_end} + 1")
string(SUBSTRING "${example}" ${first_line_end} -1 example_body)
if(NOT quoted STREQUAL example_body)
  message(FATAL_ERROR "The README's block ${MARKER} differs from ${EXAMPLE}; copy the file into it")
endif()
