#!/usr/bin/env bash
# Fails when a C++ source in src/, tests/, bench/ or fuzz/ differs from the project's
# .clang-format; scripts/format.sh formats them.
set -euo pipefail
exec bash "$(dirname "$0")/format.sh" --check
