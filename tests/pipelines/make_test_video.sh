#!/bin/sh
# Makes a short H.264 test video from a photo, a small square moving over the
# still picture (so most pixels stay unchanged from frame to frame), and decodes
# it back to raw yuv420p frames with FFmpeg.
# usage: make_test_video.sh PHOTO OUT_DIR WIDTH HEIGHT FRAMES
# writes OUT_DIR/moving.mp4 and OUT_DIR/moving.yuv
set -eu
photo=$1 out=$2 width=$3 height=$4 frames=$5
mkdir -p "$out"
ffmpeg -nostdin -v error -y -loop 1 -i "$photo" -f lavfi -i "color=c=white:s=12x12:r=25" \
  -filter_complex "[0:v]scale=${width}:${height},format=yuv420p[bg];[bg][1:v]overlay=x='8+3*n':y='10+2*n':shortest=1,format=yuv420p" \
  -frames:v "$frames" -r 25 -c:v libx264 -preset veryfast -qp 0 -pix_fmt yuv420p "$out/moving.mp4"
ffmpeg -nostdin -v error -y -i "$out/moving.mp4" -f rawvideo -pix_fmt yuv420p "$out/moving.yuv"
