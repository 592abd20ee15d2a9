#!/usr/bin/env bash
# The bash completion as bash uses it: registered for crvp, it offers the verbs, each verb's
# options as `crvp VERB --help` lists them, and the values of the options that have a fixed set.
# usage: completion.sh PROGRAM COMPLETION_FILE
set -uo pipefail
program=$(readlink -f "${1:?program}")
file=${2:?completion file}
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8

bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$program" "$bin/crvp"
export PATH="$bin:$PATH"
shopt -s extglob progcomp
# shellcheck source=/dev/null
source "$file"
[ "$(complete -p crvp)" = "complete -F _crvp crvp" ] || fail "not registered: $(complete -p crvp 2>&1)"

# The words offered for a command line whose last word is being typed.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _crvp crvp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d'
}
expect() { # expect "WANTED" COMMAND WORDS...
  local wanted=$1; shift
  local got
  got=$(offered "$@")
  [ "$got" = "$(printf '%s\n' $wanted | sort -u)" ] || fail "'$*': offered '$(echo $got)', wanted '$wanted'"
}

cd "$bin" # no files beside the words
verbs=$(crvp --help | sed -n '/^Verbs:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
expect "$(echo $verbs)" crvp ""
expect "list" crvp li
expect "query" crvp q
expect "--data-root --help --version" crvp --
for verb in $verbs; do
  options=$(crvp "$verb" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  expect "$(echo $options)" crvp "$verb" --
done
expect "--format" crvp list --fo
expect "--no-first-line" crvp --data-root /tmp query --no
expect "table csv json vcard" crvp list --format ""
expect "json" crvp show 1 --format j
expect "english" crvp import --language en
expect "3.0 4.0" crvp export --vcard-version ""
echo "completion ok"
