#!/usr/bin/env bash
# The manual page against the program: every verb of `crvp --help` has its section and every
# option of `crvp VERB --help` is in that section; the page names no verb the program lacks and
# man reads it without a warning.
# usage: man_page.sh PROGRAM MAN_PAGE
set -euo pipefail
program=${1:?program}
page=${2:?man page}
fail() { echo "FAIL: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8

verbs=$("$program" --help | sed -n '/^Verbs:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$verbs" ] || fail "no verbs in --help"
# A section per verb: ".SS name" or ".SS "name ARGUMENTS"".
documented=$(sed -n 's/^\.SS "\{0,1\}\([a-z][a-z-]*\).*/\1/p' "$page")
[ "$(sort <<<"$verbs")" = "$(sort <<<"$documented")" ] \
  || fail "verbs differ: program $(echo $verbs), page $(echo $documented)"

section() { # the text of one verb's section
  awk -v verb="$1" '
    /^\.S[SH] / { inside = ($1 == ".SS" && ($2 == verb || $2 == "\"" verb)) }
    inside' "$page"
}
for verb in $verbs; do
  text=$(section "$verb" | sed 's/\\-/-/g')
  for option in $("$program" "$verb" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    case $option in --help | --data-root | --language | --progress) continue ;; esac
    grep -q -- "$option" <<<"$text" || fail "$verb: $option not in its section"
  done
done
# The options of every verb and of the program, in OPTIONS.
options=$(awk '/^\.SH OPTIONS/ { inside = 1; next } /^\.SH / { inside = 0 } inside' "$page" | sed 's/\\-/-/g')
for option in --data-root --language --progress --help --version; do
  grep -q -- "$option" <<<"$options" || fail "$option not in OPTIONS"
  "$program" --help | grep -q -- "$option" || fail "$option not in --help"
done

warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
echo "man page ok: $(echo $verbs)"
