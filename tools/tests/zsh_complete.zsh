# SPDX-License-Identifier: MIT
# Completes command lines in a real interactive zsh, with compinit and the
# completion directory given on its fpath, and prints what zsh offers.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR LINE
# Completes LINE at its end and prints the matches on one line, each with the
# suffix zsh would insert after it (":" for a FIELD that takes a value),
# sorted, separated by spaces. (One line a run: a second zsh started under
# zpty in the same run never gets to its prompt.)
zmodload zsh/zpty || exit 1
completion_dir=$1
shift
setup_file=$(mktemp) || exit 1
trap 'rm -f $setup_file' EXIT
print -r -- 'PS1="" PROMPT="" RPROMPT=""
unsetopt zle_bracketed_paste 2>/dev/null
fpath=('${(q)completion_dir}' $fpath)
autoload -Uz compinit && compinit -u -D
zstyle ":completion:*" list-grouped false
zstyle ":completion:*" insert-tab false
zstyle ":completion:*" matcher-list ""
bindkey "^I" complete-word


# Every match is recorded: compadd as the completion functions call it,
# with -A to take the matches it keeps, and the -S suffix it would insert.
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  setopt localoptions extendedglob
  local -a __hits
  local __suffix= __i
  for (( __i = 1; __i <= $#; __i++ )); do
    case ${@[__i]} in
      -|--) break ;;
      -S) __suffix=${@[__i+1]}; (( __i++ )) ;;
      -S?*) __suffix=${@[__i]#-S} ;;
      -[a-zA-Z]##S) __suffix=${@[__i+1]}; (( __i++ )) ;;
    esac
  done
  builtin compadd -A __hits "$@"
  local __hit
  for __hit in $__hits; do
    print -r -- "<<mat""ch>>$__hit$__suffix"
  done
  builtin compadd "$@"
}
__show_end() { print -r -- "<<e""nd>>"; exit }
comppostfuncs=(__show_end)
bindkey "^M" undefined-key
bindkey "^J" undefined-key
print -r -- "<<rea""dy>>"' >$setup_file
typeset -a matches
typeset chunk output
zpty -b completer 'zsh -f -i'
zpty -w completer "source ${(q)setup_file}"
zpty -r -m completer output '*<<ready>>*' || { print -u2 "zsh_complete: zsh did not start"; exit 1 }
zpty -w -n completer "$1"$'\t'
zpty -r -m completer output '*<<end>>*' || { print -u2 "zsh_complete: no end of completing '$1'"; exit 1 }
for chunk in "${(@f)${output//$'\r'/}}"; do
  [[ $chunk == *'<<match>>'* ]] && matches+=("${chunk#*<<match>>}")
done
zpty -d completer
print -r -- "${(j: :)${(ou)matches}}"
