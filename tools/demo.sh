#!/usr/bin/env bash
# The demonstration: test media made by the project itself (gen_media), then
# converted by rixconv to a numbered sequence at another size and depth, to
# an 8-bit dithered sequence and to a WAV file, with the progress line shown;
# then one numbered sequence in each writable still format, read back.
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
mkdir -p "$demo/scaled" "$demo/dithered" "$demo/sound"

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
# The tone at another sample rate and channel count.
show --progress "$demo/media/tone.wav" --audio-format 22050:1:16 -o "$demo/sound/tone22k.wav"

echo
echo "== still sequences: 10 frames in each writable still format, read back into BMP files"
stills=(bmp tga pcx rgb ras ppm)
for ext in "${stills[@]}"; do
  mkdir -p "$demo/stills/$ext" "$demo/stills/back/$ext"
  show --quiet "$demo/media/frame*.bmp" --length 10 -o "$demo/stills/$ext/still0001.$ext"
  show --quiet --sequence "$demo/stills/$ext/still0001.$ext" -o "$demo/stills/back/$ext/back0001.bmp"
done

echo
echo "== outputs"
echo "  $demo/scaled/small0001.bmp ... small$(printf '%04d' "$(ls "$demo/scaled" | wc -l)").bmp"
echo "  $demo/dithered/pal0001.bmp ... pal$(printf '%04d' "$(ls "$demo/dithered" | wc -l)").bmp"
echo "  $demo/sound/tone22k.wav"
for ext in "${stills[@]}"; do
  # Every format keeps the pixels: the files read back hold the pixels of
  # their sources (after the 54 bytes of headers, whose resolution differs).
  same=0
  for i in $(seq -f '%04g' 1 10); do
    if cmp -s -i 54 "$demo/media/frame$i.bmp" "$demo/stills/back/$ext/back$i.bmp"; then same=$((same + 1)); fi
  done
  echo "  $demo/stills/$ext/still0001.$ext ... still0010.$ext: read back, $same of 10 equal to their sources"
done
echo
echo "== what rixconv --info --sequence says of them"
"$rixconv" --info --sequence "$demo/scaled/small0001.bmp" "$demo/dithered/pal0001.bmp" "$demo/sound/tone22k.wav"
for ext in "${stills[@]}"; do "$rixconv" --info --sequence "$demo/stills/$ext/still0001.$ext"; done
