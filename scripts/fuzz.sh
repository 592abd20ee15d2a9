#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs the pref.ini reader
# for a bounded time over the seed corpus. Usage: scripts/fuzz.sh [seconds] (default 60).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$here/build-fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRVP_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_prefini
# New inputs go to a working corpus in the build folder; the seeds in the repository stay as they are.
corpus="$build/corpus/prefini"
mkdir -p "$corpus"
cd "$build"
# Each input is written as a file; on tmpfs the writes' syncs cost nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
QT_QPA_PLATFORM=offscreen ./fuzz/fuzz_prefini -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
  "$corpus" "$here/tests/data/fuzz/prefini"
