#!/usr/bin/env bash
# Makes samples/astronaut_320x180.mp4 from the sample photo: four seconds at
# 25 fps of H.264, a slow zoom for the first two and a still picture for the
# last two (so that unchanged pixels can be reused), with a quiet 440 Hz tone
# as its AAC audio track. Needs Debian's ffmpeg.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -y \
  -loop 1 -i astronaut_320x180.png \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -filter_complex "[0:v]scale=1280:720,zoompan=z='min(1+0.004*on,1.2)':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=100:s=320x180:fps=25,format=yuv420p[v];[1:a]volume=0.1[a]" \
  -map "[v]" -map "[a]" -t 4 \
  -c:v libx264 -preset slow -crf 26 -g 50 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
  -c:a aac -b:a 32k \
  -movflags +faststart astronaut_320x180.mp4
