#!/usr/bin/env bash
# Installs the dependencies, checks the format, builds everything with warnings as errors and runs
# every test, then once more in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-test"
# ccache (when installed) keys compilations by paths relative to the checkout, so that a clone in
# another folder reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
asan="$here/build-asan"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/check-format.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCRVP_WERROR=ON >/dev/null
cmake --build "$build"
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCRVP_WERROR=ON -DCRVP_SANITIZE=ON \
  -DCRVP_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan"
# A private MariaDB server for the connection test, stopped again when the tests end.
source "$here/scripts/test-mariadb.sh"
start_test_mariadb
# Two CardDAV servers (radicale with a password, xandikos without) for the CardDAV suites.
source "$here/scripts/test-carddav.sh"
start_test_carddav
trap 'stop_test_mariadb; stop_test_carddav' EXIT
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
# The same suites under the sanitizers: the first finding ends the suite with a failure. Leaks
# that belong to Qt's or a system library's own caches are listed in tests/lsan.supp.
cd "$asan"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@"
# Every reader of outside data under libFuzzer for a bounded time per target (CRVP_FUZZ_SECONDS,
# default 30: fifteen targets keep the whole command within its time on a two-core machine).
bash "$here/scripts/fuzz.sh" "${CRVP_FUZZ_SECONDS:-30}"
