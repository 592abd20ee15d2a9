#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each reader of outside
# data for a bounded time over its seed corpus. Usage: scripts/fuzz.sh [seconds per target] (default 60).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build-fuzz"
# One line per target: its name (fuzz_<name>), the largest input libFuzzer makes up, and the
# folders of the suites' own fixtures that serve as seeds too (each fixture file exists once:
# tests/data/fuzz/<name>/ holds only the inputs no suite reads).
targets=(
  "prefini 16384"
  "xmlfiller 65536"
  "syncbody 65536"
  "lng 16384 lng"
  "vcard 65536 exchange"
  "splitter 16384"
  "delimitedreader 16384 exchange"
  "archive 65536"
  "capimsg 4096"
  "callmonitor 8192"
  "webanswer 16384"
  "reportlayout 65536"
  "pdfinfo 65536"
  "mailfiles 65536"
  "davxml 65536"
)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRVP_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
names=()
for t in "${targets[@]}"; do names+=("fuzz_${t%% *}"); done
cmake --build "$build" --target "${names[@]}"
cd "$build"
# Each input is written as a file; on tmpfs the writes' syncs cost nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
for t in "${targets[@]}"; do
  read -r name maxlen fixtures <<<"$t"
  seeds=()
  for f in "fuzz/$name" $fixtures; do
    if [ -d "$here/tests/data/$f" ]; then seeds+=("$here/tests/data/$f"); fi
  done
  # New inputs go to a working corpus in the build folder; the seeds in the repository stay as they are.
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== fuzz_$name for ${seconds}s"
  # Every input runs in well under a second; the timeout only catches real hangs, with room for a
  # shared machine that stalls for a few seconds (an archive input was once seen to take 12 s
  # during such a stall and 0.3 s when run again).
  QT_QPA_PLATFORM=offscreen "./fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -max_len="$maxlen" -print_final_stats=1 \
    "$corpus" "${seeds[@]}"
done
