#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bash tests/package/Completion.sh COMPLETION HOST: the installed bash completion of kestrel-host,
# loaded into this bash as bash-completion loads it, asked as bash asks it (COMP_WORDS,
# COMP_CWORD), against what the program HOST's --help lists.
set -u
completion=$1 host=$2
[ -f "$completion" ] || { echo "not installed: $completion"; exit 1; }
# shellcheck source=/dev/null
source "$completion"
registered=$(complete -p kestrel-host) || { echo "no completion for kestrel-host"; exit 1; }
[[ $registered == *"-F _kestrel_host"* ]] || { echo "registered as: $registered"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder && touch file.k3d

failed=0
# expect "WANT" WORD...: completing the last WORD of the line "kestrel-host WORD..." gives the
# words WANT (in any order: files come in the order of their folder).
expect() {
  local want=$1
  shift
  COMP_WORDS=(kestrel-host "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kestrel_host
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ *$//')
  want=$(tr ' ' '\n' <<<"$want" | sort | tr '\n' ' ' | sed 's/ *$//')
  if [ "$got" != "$want" ]; then
    echo "kestrel-host $*: got \"$got\", want \"$want\""
    failed=1
  fi
}

# Every command, in the order --help lists them.
listed=$("$host" --help | sed -n '/^Commands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' | tr '\n' ' ')
expect "${listed% }" ""
expect "render resave" re
expect "play" --plugin x.so pl
expect "--plugin" --plu
expect "--frames --format" play file.k3d --f
expect "--max-nodes --max-vertices --max-keys" import --max-
expect "--out" demo --o
expect "folder" render file.k3d --out ""
expect "file.k3d folder" play ""
expect "file.k3d folder" --plugin f
expect "file.k3d" --plugin "fi"
expect "" play -- --f
expect "" play --frames ""
# Each command's options, as its --help lists them, then the program's own that it lacks.
options_of() {
  "$host" "$@" --help | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p'
}
global=$(options_of)
for command in $listed; do
  options=$(options_of "$command")
  [ -n "$options" ] || { echo "$command --help lists no options"; failed=1; }
  for o in $global; do
    grep -qx -- "$o" <<<"$options" || options+=$'\n'"$o"
  done
  expect "$(tr '\n' ' ' <<<"$options" | sed 's/ $//')" "$command" --
done
exit $failed
