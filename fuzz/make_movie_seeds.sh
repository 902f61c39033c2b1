#!/usr/bin/env bash
# Makes the seed corpus of fuzz_movie_reader with the ffmpeg tool: a few tiny
# movies in the containers and codecs the reader meets most, each well under
# the 16 KB that the fuzz stage lets an input grow to. Run from anywhere;
# writes fuzz/corpus/fuzz_movie_reader/ (the files are committed, so this is
# needed only to change them).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/fuzz_movie_reader
mkdir -p "$out"

seed() {
  local name=$1
  shift
  # Bit-exact output: no encoder or muxer version tags.
  ffmpeg -y -nostdin -loglevel error "$@" -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -map_metadata -1 "$out/$name"
}

picture() { echo "testsrc=size=$1:rate=$2:duration=$3"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$2"; }

# Picture and sound, interleaved, in the usual containers.
seed mpeg4-pcm.avi -f lavfi -i "$(picture 32x24 10 0.3)" -f lavfi -i "$(tone 8000 0.3)" \
  -c:v mpeg4 -q:v 10 -c:a pcm_u8
seed mjpeg-mp3.avi -f lavfi -i "$(picture 16x16 5 0.6)" -f lavfi -i "$(tone 8000 0.6)" \
  -c:v mjpeg -q:v 20 -c:a libmp3lame -b:a 8k
seed theora-vorbis.ogg -f lavfi -i "$(picture 32x24 10 0.3)" -f lavfi -i "$(tone 8000 0.3)" \
  -c:v libtheora -q:v 1 -c:a libvorbis -q:a 0
seed h264-aac.mp4 -f lavfi -i "$(picture 32x32 10 0.3)" -f lavfi -i "$(tone 8000 0.3)" \
  -c:v libx264 -preset ultrafast -crf 40 -pix_fmt yuv420p -c:a aac -b:a 8k
seed vp8-opus.webm -f lavfi -i "$(picture 32x24 10 0.3)" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.3" \
  -c:v libvpx -b:v 20k -c:a libopus -b:a 6k
# A picture with alpha, and two sound tracks.
seed png-alpha-flac.mkv -f lavfi -i "color=c=red@0.5:size=8x8:rate=5:duration=0.4,format=rgba" \
  -f lavfi -i "$(tone 8000 0.4)" -f lavfi -i "sine=frequency=880:sample_rate=11025:duration=0.4" \
  -map 0 -map 1 -map 2 -c:v png -c:a flac
# Pictures only, and sound only.
seed ffv1.mkv -f lavfi -i "$(picture 16x16 5 0.4)" -c:v ffv1
seed animated.gif -f lavfi -i "$(picture 16x16 5 0.6)" -c:v gif
seed mpeg2-mp2.mpg -f lavfi -i "$(picture 32x32 25 0.2)" -f lavfi -i "sine=frequency=440:sample_rate=32000:duration=0.2" \
  -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k
seed tone.wav -f lavfi -i "$(tone 8000 0.2)" -c:a pcm_s16le
seed tone.mp3 -f lavfi -i "$(tone 8000 0.4)" -c:a libmp3lame -b:a 8k

ls -l "$out"
