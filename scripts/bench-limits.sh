#!/usr/bin/env bash
# The large-list paths beside their limits, measured side by side: start-up against a minimal
# QSqlQueryModel view, CSV import and export and the vCard export against the sqlite3 shell,
# GET /firstclient against `sqlite3 -json`, restore against unzip, and the file size the search
# index adds. Each pair runs in interleaved rounds (CRVP_BENCH_ROUNDS, 3) of one iteration each;
# the medians are printed.
# CRVP_BENCH_N sets the number of contacts (100000); extra arguments go to Google Benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${CRVP_BENCH_ROUNDS:-3}
filter='StartupToFirstList|StartupMinimalView|ImportCsv|ExportCsv|SyncFirstClientGet|Sqlite3Json'
filter+='|ExportVCard|RestoreArchive|RestoreUnzip|SearchIndexEnsure|LiveSearchKeystroke'
CRVP_BENCH_ITERATIONS=1 bash "$here/scripts/bench.sh" --benchmark_filter="$filter" \
    --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@" | grep -v -E '_(mean|stddev|cv)\b'
