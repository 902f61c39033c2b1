#!/usr/bin/env bash
# Makes the showroom's sounds and movie with sox and ffmpeg:
#   showroom-media.sh SOX FFMPEG FOLDER
# FOLDER/media/bell.wav   a plucked A, 1.5 s
# FOLDER/media/clip.avi   4 s, 320x240 at 25 pictures a second (MPEG-4 part 2)
#                         with a stereo tune (16-bit PCM, 44.1 kHz): half a
#                         second of plain teal (0a5a64), then orange (f08020)
#                         with a white square swinging along its top; the
#                         lower part stays plain orange throughout.
set -euo pipefail
sox=$1
ffmpeg=$2
media=$3/media
mkdir -p "$media"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$sox" -n -r 44100 -c 2 -b 16 "$media/bell.wav" synth 1.5 pluck A5 fade 0 1.5 1.2 gain -3

# The tune: eight plucked notes of half a second.
notes=(C4 E4 G4 C5 G4 E4 C4 G3)
parts=()
for i in "${!notes[@]}"; do
  "$sox" -n -r 44100 -c 2 -b 16 "$work/note$i.wav" synth 0.5 pluck "${notes[$i]}" fade 0 0.5 0.3 gain -6
  parts+=("$work/note$i.wav")
done
"$sox" "${parts[@]}" "$work/tune.wav"

"$ffmpeg" -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x0a5a64:s=320x240:r=25:d=0.5" \
  -f lavfi -i "color=c=0xf08020:s=320x240:r=25:d=3.5" \
  -f lavfi -i "color=c=white:s=48x48:r=25:d=3.5" \
  -i "$work/tune.wav" \
  -filter_complex "[1][2]overlay=x='24+224*abs(sin(t*1.3))':y=24:eval=frame[moving];[0][moving]concat=n=2:v=1:a=0[v]" \
  -map "[v]" -map 3:a -c:v mpeg4 -q:v 2 -pix_fmt yuv420p -c:a pcm_s16le -t 4 "$media/clip.avi"
