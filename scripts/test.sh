#!/usr/bin/env bash
# Installs the dependencies, builds everything with warnings as errors and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-test"
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCRVP_WERROR=ON >/dev/null
cmake --build "$build"
# A private MariaDB server for the connection test, stopped again when the tests end.
source "$here/scripts/test-mariadb.sh"
start_test_mariadb
trap stop_test_mariadb EXIT
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
# The pref.ini reader under libFuzzer for a bounded time (CRVP_FUZZ_SECONDS, default 60).
bash "$here/scripts/fuzz.sh" "${CRVP_FUZZ_SECONDS:-60}"
