# SPDX-License-Identifier: MIT
# The man pages of man/, installed under CMAKE_INSTALL_MANDIR/manN. A page of
# section 1 describes a program and is installed only when that program is
# built. Every other name a page gives in its NAME section (the functions of
# dnssd_ipc.3) becomes a symbolic link to it, so `man 3 get_string` finds it;
# the names are read from the page itself, so the page is the one list.
function(dnssd_ipc_install_man_pages)
  set(stage "${PROJECT_BINARY_DIR}/man")
  file(REMOVE_RECURSE "${stage}")
  file(GLOB pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/man/*.[1-9]")
  foreach(page IN LISTS pages)
    get_filename_component(file_name "${page}" NAME)
    string(REGEX MATCH "^(.+)\\.([1-9])$" parsed "${file_name}")
    set(name "${CMAKE_MATCH_1}")
    set(section "${CMAKE_MATCH_2}")
    if(section STREQUAL "1" AND NOT TARGET "${name}")
      continue()
    endif()
    configure_file("${page}" "${stage}/man${section}/${file_name}" COPYONLY)
    file(STRINGS "${page}" name_lines REGEX "^\\.Nm [A-Za-z_][A-Za-z0-9_-]* ?,?$")
    foreach(line IN LISTS name_lines)
      string(REGEX REPLACE "^\\.Nm ([A-Za-z0-9_-]+).*$" "\\1" other "${line}")
      if(NOT other STREQUAL name)
        file(CREATE_LINK "${file_name}" "${stage}/man${section}/${other}.${section}" SYMBOLIC COPY_ON_ERROR)
      endif()
    endforeach()
  endforeach()
  if(EXISTS "${stage}")
    install(DIRECTORY "${stage}/" DESTINATION "${CMAKE_INSTALL_MANDIR}")
  endif()
endfunction()
