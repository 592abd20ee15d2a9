#!/usr/bin/env bash
# Formats every C++ source in src/, tests/, bench/ and fuzz/ with the project's .clang-format.
# With --check it changes nothing and fails, naming each place, when a file is not formatted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (package clang-format)" >&2
  exit 1
fi
mode=(-i)
if [ "${1:-}" = "--check" ]; then mode=(--dry-run -Werror); fi
find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 -r clang-format --style=file "${mode[@]}"
