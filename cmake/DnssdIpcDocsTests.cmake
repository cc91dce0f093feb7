# SPDX-License-Identifier: MIT
# The documentation checks of scripts/, as CTest tests labelled docs. Each
# reads the source tree; the README's session runs this build's tool.
function(dnssd_ipc_docs_tests)
  find_program(DNSSD_IPC_BASH bash)
  find_program(DNSSD_IPC_MANDOC mandoc)
  if(NOT DNSSD_IPC_BASH)
    message(NOTICE "-- the documentation tests: not built, they need bash")
    return()
  endif()
  if(DNSSD_IPC_MANDOC)
    add_test(NAME man_lint
      COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} CXX=${CMAKE_CXX_COMPILER}
              ${DNSSD_IPC_BASH} ${PROJECT_SOURCE_DIR}/scripts/checks/man-lint.sh)
    set_tests_properties(man_lint PROPERTIES LABELS docs)
  else()
    message(NOTICE "-- the man pages' lint test: not built, it needs mandoc (Debian: mandoc)")
  endif()
  if(TARGET dnssd-ipc)
    add_test(NAME readme_tool_session
      COMMAND ${DNSSD_IPC_BASH} ${PROJECT_SOURCE_DIR}/scripts/checks/readme-tool.sh $<TARGET_FILE:dnssd-ipc>)
    set_tests_properties(readme_tool_session PROPERTIES LABELS docs)
  endif()
endfunction()
