#!/usr/bin/env bash
# The demonstration: test media made by the project itself (gen_media), then
# converted by rixconv to a numbered sequence at another size and depth, to
# an 8-bit dithered sequence, to an AVI movie with sound and to a WAV file,
# with the progress line shown.
#   tools/demo.sh [BUILD-DIR] [OUT-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=${2:-$top/out}
rixconv="$build/tools/rixconv/rixconv"
gen_media="$build/tools/rixconv/gen_media"
for program in "$rixconv" "$gen_media"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is not built (cmake --build $build)" >&2
    exit 1
  fi
done

demo="$out/demo"
rm -rf "$demo"
mkdir -p "$demo/scaled" "$demo/dithered" "$demo/movie" "$demo/sound"

# Shows a command as it would be typed, then runs it.
show() {
  local arg line='$ rixconv'
  for arg in "$@"; do
    if [[ $arg =~ ^[A-Za-z0-9_./:=+-]+$ ]]; then line+=" $arg"; else line+=" '${arg//\'/\'\\\'\'}'"; fi
  done
  printf '\n%s\n' "$line"
  "$rixconv" "$@"
}

echo "== test media: 90 frames of 320x240 (3 seconds at 30 fps) and a 3-second tone"
"$gen_media" -n 90 -s 320x240 -t 3 "$demo/media"

echo
echo "== conversions"
# 24-bit frames to a 15-bit numbered sequence at half the size.
show --progress "$demo/media/frame*.bmp" -s 160x120 --bpp 15 -o "$demo/scaled/small0001.bmp"
# One palette for all frames, heavy dithering.
show --progress "$demo/media/frame*.bmp" --bpp 8 --dither heavy -o "$demo/dithered/pal0001.bmp"
# The frames and the tone as one AVI movie (Cinepak, the default compressor).
show --progress "$demo/media/frame*.bmp" --audio "$demo/media/tone.wav" -o "$demo/movie/clip.avi"
# The tone at another sample rate and channel count.
show --progress "$demo/media/tone.wav" --audio-format 22050:1:16 -o "$demo/sound/tone22k.wav"

echo
echo "== outputs"
echo "  $demo/scaled/small0001.bmp ... small$(printf '%04d' "$(ls "$demo/scaled" | wc -l)").bmp"
echo "  $demo/dithered/pal0001.bmp ... pal$(printf '%04d' "$(ls "$demo/dithered" | wc -l)").bmp"
echo "  $demo/movie/clip.avi"
echo "  $demo/sound/tone22k.wav"
echo
echo "== what rixconv --info --sequence says of them"
"$rixconv" --info --sequence "$demo/scaled/small0001.bmp" "$demo/dithered/pal0001.bmp" "$demo/movie/clip.avi" \
  "$demo/sound/tone22k.wav"
