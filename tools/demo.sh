#!/usr/bin/env bash
# The demonstration: test media made by the project itself (gen_media), then
# converted by rixconv to a numbered sequence at another size and depth, to
# an 8-bit dithered sequence, to a sequence with a caption stamped on every
# frame, to JPEG and PNG sequences, to a WAV file and to Ogg Vorbis and back, an
# animated GIF made of the same frames by FFmpeg converted to a FLIC movie and
# to a BMP sequence, and the frames with the tone into a VOZ movie that is
# converted back to BMP frames and a WAV file and compared with the originals,
# an MPEG-1 movie with its sound and an AVI movie with sound, with the
# progress line shown; then one numbered sequence in each further still format
# (TGA, PCX, SGI, Sun raster, PPM), read back.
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
mkdir -p "$demo/scaled" "$demo/dithered" "$demo/caption" "$demo/sound" "$demo/gif" "$demo/voz/frames" "$demo/movie" \
  "$demo/jpeg" "$demo/png"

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
# JPEG files at quality 85, and PNG files.
show --progress "$demo/media/frame*.bmp" --quality 85 -o "$demo/jpeg/photo0001.jpg"
show --progress "$demo/media/frame*.bmp" -o "$demo/png/frame0001.png"

# The frames and the tone as one AVI movie (Cinepak, the default compressor).
show --progress "$demo/media/frame*.bmp" --audio "$demo/media/tone.wav" -o "$demo/movie/clip.avi"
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

# The frames and the tone in one MPEG-1 system stream.
show --progress "$demo/media/frame*.bmp" --audio "$demo/media/tone.wav" -o "$demo/movie/clip.mpg"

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
echo "  $demo/caption/cap0001.bmp ... cap$(printf '%04d' "$(ls "$demo/caption" | wc -l)").bmp"
echo "  $demo/jpeg/photo0001.jpg ... photo$(printf '%04d' "$(ls "$demo/jpeg" | wc -l)").jpg"
echo "  $demo/png/frame0001.png ... frame$(printf '%04d' "$(ls "$demo/png" | wc -l)").png"
echo "  $demo/movie/clip.avi"
echo "  $demo/sound/tone22k.wav"
echo "  $demo/sound/tone.ogg"
echo "  $demo/sound/tone_back.wav"
echo "  $demo/movie/clip.mpg"
echo "  $demo/voz/movie.voz, and from it $demo/voz/frames/frame0001.bmp ... and tone.wav"
if $gif_made; then
  echo "  $demo/gif/anim.flc"
  echo "  $demo/gif/gif0001.bmp ... gif$(printf '%04d' "$(ls "$demo/gif" | grep -c '^gif.*\.bmp$')").bmp"
fi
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
infos=("$demo/scaled/small0001.bmp" "$demo/dithered/pal0001.bmp" "$demo/sound/tone22k.wav" "$demo/sound/tone.ogg"
  "$demo/sound/tone_back.wav")
infos+=("$demo/jpeg/photo0001.jpg" "$demo/png/frame0001.png" "$demo/voz/movie.voz" "$demo/movie/clip.mpg" "$demo/movie/clip.avi")
if $gif_made; then infos+=("$demo/gif/anim.gif" "$demo/gif/anim.flc"); fi
"$rixconv" --info --sequence "${infos[@]}"
for ext in "${stills[@]}"; do "$rixconv" --info --sequence "$demo/stills/$ext/still0001.$ext"; done
