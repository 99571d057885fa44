#!/usr/bin/env bash
# Installs the Debian packages RIX needs to build, test and benchmark.
# Idempotent: packages already installed are skipped, and nothing is asked.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config g++-multilib
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (clang's libFuzzer with its sanitizer runtimes)
  clang libclang-rt-14-dev
  # the style check of CI
  clang-format
  # codecs behind the platform layers
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libtiff-dev libjpeg62-turbo-dev libpng-dev libxpm-dev libvorbis-dev libogg-dev
  # text rendering and the dialogs
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 libfltk1.3-dev
  # reference libraries of the benchmarks
  libimagequant-dev libavfilter-dev
  # the field's tools the interoperability tests compare against, and the
  # interpreter of the command-line tests
  ffmpeg imagemagick sox python3 gifsicle
  # the OCR engine that reads back rendered text in the text tests
  tesseract-ocr tesseract-ocr-eng
  # the dialog tests: a virtual display, a driver of its keyboard and mouse,
  # and xrdb for the desktop's scale (Xft.dpi)
  xvfb xdotool x11-xserver-utils
  # the tests of the Python package (NumPy is optional for the package itself)
  python3-pytest python3-numpy
  vorbis-tools
  # the still-image libraries' own tools and netpbm, for the TIFF, JPEG, PNG
  # and XPM interoperability tests
  libtiff-tools libjpeg-turbo-progs pngcheck netpbm
  # the X11 colour database the XPM colour-name table is generated from
  x11-common
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
