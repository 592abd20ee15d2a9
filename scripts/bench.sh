#!/usr/bin/env bash
# Builds and runs the benchmarks (release build); extra arguments go to Google Benchmark,
# for example --benchmark_filter=Upgrade. CRVP_BENCH_N sets the number of contacts (100000),
# CRVP_BENCH_CACHE the folder that keeps the generated files between runs. The paths that a
# large list strains, beside their limits and in interleaved rounds: scripts/bench-limits.sh.
# The server store's figures run on a private MariaDB with an office server's buffer pool
# (CRVP_TEST_MYSQL_BUFFER_POOL, 256M).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRVP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_crvp bench_exchange bench_report bench_mail bench_migrate \
  bench_carddavserver bench_carddav crvp gen_contacts
source "$here/scripts/test-mariadb.sh"
CRVP_TEST_MYSQL_BUFFER_POOL="${CRVP_TEST_MYSQL_BUFFER_POOL:-256M}" start_test_mariadb
source "$here/scripts/test-carddav.sh"
start_test_carddav
trap 'stop_test_mariadb; stop_test_carddav' EXIT
"$build/bench/bench_crvp" "$@"
"$build/bench/bench_exchange" "$@"
"$build/bench/bench_report" "$@"
"$build/bench/bench_mail" "$@"
"$build/bench/bench_migrate" "$@"
"$build/bench/bench_carddavserver" "$@"
"$build/bench/bench_carddav" "$@"
