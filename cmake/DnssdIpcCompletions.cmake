# SPDX-License-Identifier: MIT
# The shell completions of the dnssd-ipc tool: bash's, zsh's and fish's, each
# installed where that shell's own packages put theirs. The default places are
# relative, so they follow the prefix, `cmake --install --prefix` included: an
# install never writes outside its prefix unless the caller names another
# place through the cache variables below. (bash-completion's pkg-config file
# is not asked: its completionsdir is absolute, /usr/share/... on Debian,
# whatever prefix it is asked about.)
include(GNUInstallDirs)

set(DNSSD_IPC_BASH_COMPLETION_DIR "" CACHE PATH
  "Where to install the dnssd-ipc bash completion (empty: DATADIR/bash-completion/completions)")
set(DNSSD_IPC_ZSH_COMPLETION_DIR "" CACHE PATH
  "Where to install the dnssd-ipc zsh completion (empty: DATADIR/zsh/vendor-completions)")
set(DNSSD_IPC_FISH_COMPLETION_DIR "" CACHE PATH
  "Where to install the dnssd-ipc fish completion (empty: DATADIR/fish/vendor_completions.d)")

# dnssd_ipc_install_completions(<dir>): installs the completions of <dir>,
# which holds dnssd-ipc (bash), _dnssd-ipc (zsh) and dnssd-ipc.fish (fish).
function(dnssd_ipc_install_completions dir)
  foreach(shell_file IN ITEMS "BASH|bash-completion/completions|dnssd-ipc"
                              "ZSH|zsh/vendor-completions|_dnssd-ipc"
                              "FISH|fish/vendor_completions.d|dnssd-ipc.fish")
    string(REPLACE "|" ";" shell_file "${shell_file}")
    list(GET shell_file 0 shell)
    list(GET shell_file 1 default_dir)
    list(GET shell_file 2 file)
    set(destination "${DNSSD_IPC_${shell}_COMPLETION_DIR}")
    if(NOT destination)
      set(destination "${CMAKE_INSTALL_DATADIR}/${default_dir}")
    endif()
    install(FILES "${dir}/${file}" DESTINATION "${destination}")
  endforeach()
endfunction()
