#!/usr/bin/env bash
# The demonstration: test media made by the project itself (gen_media), then
# converted by rixconv to a numbered sequence at another size and depth, to
# an 8-bit dithered sequence, to a sequence with a caption stamped on every
# frame, to a WAV file and to Ogg Vorbis and back, an
# animated GIF made of the same frames by FFmpeg converted to a FLIC movie and
# to a BMP sequence, and the frames with the tone into a VOZ movie that is
# converted back to BMP frames and a WAV file and compared with the originals,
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
mkdir -p "$demo/scaled" "$demo/dithered" "$demo/caption" "$demo/sound" "$demo/gif" "$demo/voz/frames"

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
# A caption with an outline, drawn by the library's text renderer on every frame.
show --progress "$demo/media/frame*.bmp" --text "Converted with RIX 2.4.2" --font-size 16 --outline \
  -o "$demo/caption/cap0001.bmp"
# The tone at another sample rate and channel count.
show --progress "$demo/media/tone.wav" --audio-format 22050:1:16 -o "$demo/sound/tone22k.wav"
# The tone to Ogg Vorbis at quality 50 %, and back to a WAV file.
show --progress "$demo/media/tone.wav" --quality 50 -o "$demo/sound/tone.ogg"
show --progress "$demo/sound/tone.ogg" -o "$demo/sound/tone_back.wav"

# An animated GIF (made by FFmpeg from the frames) to a FLIC movie and to a
# numbered BMP sequence of its composed frames.
gif_made=false
if command -v ffmpeg >/dev/null 2>&1 &&
  ffmpeg -nostdin -v error -y -framerate 30 -i "$demo/media/frame%04d.bmp" \
    -vf 'fps=15,scale=160:120,split[a][b];[a]palettegen[p];[b][p]paletteuse' "$demo/gif/anim.gif" </dev/null; then
  gif_made=true
  show --progress "$demo/gif/anim.gif" -o "$demo/gif/anim.flc"
  show --progress "$demo/gif/anim.gif" -o "$demo/gif/gif0001.bmp"
else
  echo "demo: ffmpeg is not installed: the GIF conversions are left out" >&2
fi

# The frames and the tone into one lossless VOZ movie, and back again.
show --progress "$demo/media/frame*.bmp" --audio "$demo/media/tone.wav" --codec fast --key-frames 25 \
  -o "$demo/voz/movie.voz"
show --progress "$demo/voz/movie.voz" --audio-out "$demo/voz/frames/tone.wav" -o "$demo/voz/frames/frame0001.bmp"

echo
echo "== the VOZ round trip against the originals"
# Pixels and samples are compared (the two writers' headers differ): a
# 320x240 24-bit BMP ends with its 230400 bytes of pixels, the WAV files
# with their 529200 bytes of samples.
same=0
for original in "$demo/media"/frame*.bmp; do
  back="$demo/voz/frames/$(basename "$original")"
  if cmp -s <(tail -c 230400 "$original") <(tail -c 230400 "$back"); then same=$((same + 1)); fi
done
echo "  frames with the same pixels: $same of $(ls "$demo/media"/frame*.bmp | wc -l)"
if cmp -s <(tail -c 529200 "$demo/media/tone.wav") <(tail -c 529200 "$demo/voz/frames/tone.wav"); then
  echo "  the tone has the same samples"
else
  echo "  the tone differs" >&2
  exit 1
fi
if [ "$same" -ne "$(ls "$demo/media"/frame*.bmp | wc -l)" ]; then
  echo "  frames differ" >&2
  exit 1
fi

echo
echo "== outputs"
echo "  $demo/scaled/small0001.bmp ... small$(printf '%04d' "$(ls "$demo/scaled" | wc -l)").bmp"
echo "  $demo/dithered/pal0001.bmp ... pal$(printf '%04d' "$(ls "$demo/dithered" | wc -l)").bmp"
echo "  $demo/caption/cap0001.bmp ... cap$(printf '%04d' "$(ls "$demo/caption" | wc -l)").bmp"
echo "  $demo/sound/tone22k.wav"
echo "  $demo/sound/tone.ogg"
echo "  $demo/sound/tone_back.wav"
echo "  $demo/voz/movie.voz, and from it $demo/voz/frames/frame0001.bmp ... and tone.wav"
if $gif_made; then
  echo "  $demo/gif/anim.flc"
  echo "  $demo/gif/gif0001.bmp ... gif$(printf '%04d' "$(ls "$demo/gif" | grep -c '^gif.*\.bmp$')").bmp"
fi
echo
echo "== what rixconv --info --sequence says of them"
infos=("$demo/scaled/small0001.bmp" "$demo/dithered/pal0001.bmp" "$demo/sound/tone22k.wav" "$demo/sound/tone.ogg"
  "$demo/sound/tone_back.wav")
infos+=("$demo/voz/movie.voz")
if $gif_made; then infos+=("$demo/gif/anim.gif" "$demo/gif/anim.flc"); fi
"$rixconv" --info --sequence "${infos[@]}"
