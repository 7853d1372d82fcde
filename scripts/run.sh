#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job offscreen: qxsr on the
# sample image and the sample video. With arguments, runs qxsr with them
# instead (scripts/run.sh video in.mp4 out.mp4 --model x3_luma).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
[ -n "${DISPLAY:-}" ] || export EGL_PLATFORM=surfaceless
qxsr=build/tools/qxsr
if [ $# -gt 0 ]; then
  exec "$qxsr" "$@"
fi
mkdir -p out
"$qxsr" --version
"$qxsr" models
echo
"$qxsr" image samples/astronaut_320x180.png out/astronaut_320x180_x2.png
"$qxsr" compare samples/astronaut_320x180.png out/astronaut_320x180_compare.png
echo
"$qxsr" video samples/astronaut_320x180.mp4 out/astronaut_320x180_x2.mp4
echo
echo "outputs in $PWD/out:"
echo "  astronaut_320x180_x2.png       the sample image enlarged by two (x2_luma_deconv)"
echo "  astronaut_320x180_compare.png  bicubic | network, side by side"
echo "  astronaut_320x180_x2.mp4       the sample video enlarged by two (x2_luma_video), H.264 with its audio"
