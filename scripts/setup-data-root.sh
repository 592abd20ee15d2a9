#!/usr/bin/env bash
# Sets up a data root: data/ with a default pref.ini and a crvp.sqlite made from the base schema,
# and the folders tmp/, reports/, contactfiles/, templates/. Existing files are never replaced.
# An installed program (bin/crvp with share/crvp/res/) does the same for its user at first start.
# usage: setup-data-root.sh DATA_ROOT RES_DIR
set -euo pipefail
root=${1:?data root}
res=${2:?res folder}
mkdir -p "$root/data" "$root/tmp" "$root/reports" "$root/contactfiles" "$root/templates"
if [ ! -e "$root/data/crvp.sqlite" ]; then
  tmp="$root/data/crvp.sqlite.new"
  rm -f "$tmp"
  sqlite3 "$tmp" < "$res/schema.sql"
  mv "$tmp" "$root/data/crvp.sqlite"
fi
# pref.ini last: a root counts once it has one, so a failed run above is tried again.
if [ ! -e "$root/data/pref.ini" ]; then
  cp "$res/skeleton/data/pref.ini" "$root/data/pref.ini"
fi
