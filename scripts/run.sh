#!/usr/bin/env bash
# Installs the dependencies, builds, stages an installation and starts the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/stage.sh" "$@"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Starting the program on a virtual X display (Xvfb); it is not visible there."
  echo "Stop it with Ctrl+C."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$here/stage/crvp/crvp"
fi
exec "$here/stage/crvp/crvp"
