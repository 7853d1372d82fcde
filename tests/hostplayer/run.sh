#!/usr/bin/env bash
# Makes two short H.264 videos offline from the sample photo (a slow zoom, one
# of them at a width whose decoded line sizes carry padding) and plays them
# through the bridge with the host player: with waiting every frame must be
# processed exactly once; without it the run must still end cleanly. Where
# Xvfb exists, the same video is also drawn into an X11 window, and the window
# must show the very picture the pbuffer held.
# Usage: tests/hostplayer/run.sh path/to/qx_host_player model-directory
set -euo pipefail
player=$1
models=$2
here=$(cd "$(dirname "$0")" && pwd)
photo="$here/../../samples/astronaut_320x180.png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_video() {  # name size frames
  ffmpeg -v error -y -loop 1 -i "$photo" \
    -vf "zoompan=z='min(zoom+0.004,1.5)':d=$3:s=$2:fps=30,format=yuv420p" \
    -frames:v "$3" -c:v libx264 -g 20 "$work/$1.mp4"
}
make_video zoom 320x180 60
make_video padded 302x170 40

play() {  # video expected-frames options...
  local video=$1 expected=$2
  shift 2
  local out
  if ! out=$("$player" --video "$work/$video.mp4" --models "$models" "$@" 2>"$work/log"); then
    grep -v "qxvideo-jni" "$work/log" | tail -20
    echo "FAIL $video $*: exit code"; exit 1
  fi
  echo "$out" | sed "s/^/  /"
  if [ -n "$expected" ] && ! echo "$out" | grep -q "frames processed $expected\$"; then
    echo "FAIL $video $*: expected $expected processed frames"; exit 1
  fi
  echo "ok   $video $*"
}
play zoom 60 --out "$work/last.png"
play padded 40 --split 0.5
play zoom 60 --no-super-res
play zoom "" --no-wait
test -s "$work/last.png" || { echo "FAIL no picture written"; exit 1; }
if command -v Xvfb >/dev/null; then
  play zoom 60 --window --out "$work/window.png"
  cmp -s "$work/last.png" "$work/window.png" || { echo "FAIL the window shows another picture"; exit 1; }
  echo "ok   the window shows the pbuffer's picture"
else
  echo "skip the X11 window run: Xvfb is not installed"
fi
