#!/usr/bin/env bash
# Builds the program and stages an installation in stage/crvp: the program, its res/ folder and
# an embedded default data root. With --user-data the user's own data root under the XDG data
# location ($XDG_DATA_HOME or ~/.local/share, then hvd/crvp) is set up the same way; it then
# wins over the embedded one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-release"
stage="$here/stage/crvp"
user_data=0
for arg in "$@"; do
  case "$arg" in
    --user-data) user_data=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRVP_BUILD_TESTS=OFF -DCRVP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target crvp
mkdir -p "$stage"
install -m 755 "$build/src/app/crvp" "$stage/crvp"
rm -rf "$stage/res"
cp -r "$here/res" "$stage/res"
# Desktop entry, icons and metainfo belong to an installed program (cmake --install, cpack).
rm -rf "$stage/res/desktop"
if [ -f "$here/res/images/placeholder.png" ]; then cp "$here/res/images/placeholder.png" "$stage/placeholder.png"; fi
# The program sets up its data roots itself: the database from the schema, pref.ini from the
# skeleton, the working folders; an existing root is left as it is.
"$stage/crvp" init --data-root "$stage"
if [ "$user_data" = 1 ]; then
  "$stage/crvp" init
fi
echo "staged: $stage"
