#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export EGL_PLATFORM=surfaceless
mkdir -p out
build/tools/qxsr_demo "$@"
