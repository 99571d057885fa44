#!/usr/bin/env python3
"""Tests of rixconv and the example hosts, driving the built programs.

    cli_test.py --rixconv PATH --gen-media PATH --work DIR [--convert-list PATH]
                [--draw-frames PATH] CASE

Each CASE is one ctest test; it works in DIR/CASE, which it empties first.
"""
import argparse
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

ARGS = None
WORK = None
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
    return cond


def run(*args, stdin=subprocess.DEVNULL, timeout=120):
    """Runs a program with stdout and stderr captured (so not terminals)."""
    p = subprocess.run([str(a) for a in args], stdin=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout, cwd=WORK)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def rixconv(*args, **kw):
    return run(ARGS.rixconv, *args, **kw)


def media(name="m", frames=12, size="160x120", seconds=1, rate=44100, channels=2):
    """Test media written by gen_media into WORK/name."""
    opts = ["-n", frames, "-s", size, "-t", seconds, "-r", rate, "-c", channels]
    rc, out, err = run(ARGS.gen_media, *opts, os.path.join(WORK, name))
    assert rc == 0, "gen_media failed: " + err
    return os.path.join(WORK, name)


def out_dir(name="out"):
    d = os.path.join(WORK, name)
    os.makedirs(d, exist_ok=True)
    return d


def read_bmp(path):
    """(width, height, bpp, rows top-down as bytes, palette as [(r,g,b)])."""
    with open(path, "rb") as f:
        d = f.read()
    assert d[:2] == b"BM", path + " is not a BMP file"
    off = struct.unpack_from("<I", d, 10)[0]
    hsize, w, h, planes, bpp, comp = struct.unpack_from("<IiiHHI", d, 14)
    assert comp in (0, 3), "compressed BMP " + path
    colours = struct.unpack_from("<I", d, 46)[0] if hsize >= 40 else 0
    if bpp == 16:
        # 16-bit pixels are 5-5-5 unless bit fields say 5-6-5.
        masks = struct.unpack_from("<III", d, 54) if comp == 3 else (0x7C00,)
        if masks[0] == 0x7C00:
            bpp = 15
    palette = []
    if bpp == 8:
        n = colours or 256
        for i in range(n):
            b, g, r = d[14 + hsize + 4 * i: 14 + hsize + 4 * i + 3]
            palette.append((r, g, b))
    bytes_pp = (bpp + 7) // 8
    stride = (w * bytes_pp + 3) & ~3
    top_down = h < 0
    h = abs(h)
    assert off + stride * h <= len(d), path + " is truncated"
    rows = []
    for y in range(h):
        r = y if top_down else h - 1 - y
        rows.append(d[off + r * stride: off + r * stride + w * bytes_pp])
    return w, h, bpp, rows, palette


def rgb_at(bmp, x, y):
    w, h, bpp, rows, palette = bmp
    row = rows[y]
    if bpp == 24:
        b, g, r = row[3 * x: 3 * x + 3]
        return r, g, b
    if bpp == 8:
        return palette[row[x]]
    if bpp in (15, 16):
        v = row[2 * x] | row[2 * x + 1] << 8
        if bpp == 15:
            return (v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3
        return (v >> 11 & 31) << 3, (v >> 5 & 63) << 2, (v & 31) << 3
    raise AssertionError("depth %d" % bpp)


def close(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def numbered(d, prefix):
    return sorted(f for f in os.listdir(d) if re.fullmatch(re.escape(prefix) + r"\d+\.bmp", f))


def wav_frames(path):
    with wave.open(path) as w:
        return w.getparams(), w.readframes(w.getnframes())


# ------------------------------------------------------------------ cases

def case_usage():
    """Option errors give a usage message and exit 64."""
    m = media()
    f = os.path.join(m, "frame0001.bmp")
    o = os.path.join(out_dir(), "x.bmp")
    table = [
        (["--bogus", f, "-o", o], "unknown option"),
        (["-x", f, "-o", o], "unknown option"),
        ([f, "-o"], "needs a value"),
        ([f, "--size"], "needs a value"),
        ([f], "no output"),
        (["-o", o], "no input"),
        ([f, "-o", o, "-o", o], "only one output"),
        ([f, "-s", "100", "-o", o], "bad size"),
        ([f, "-s", "2x100", "-o", o], "bad size"),
        ([f, "-s", "100x5000", "-o", o], "bad size"),
        ([f, "--bpp", "12", "-o", o], "bad colour depth"),
        ([f, "--dither", "medium", "-o", o], "bad dithering"),
        ([f, "--fps", "0", "-o", o], "bad frame rate"),
        ([f, "--fps", "25/0", "-o", o], "bad frame rate"),
        ([f, "--audio-format", "44100:2", "-o", o], "bad sound format"),
        ([f, "--audio-format", "44100:3:16", "-o", o], "bad sound format"),
        ([f, "--audio-format", "44100:2:12", "-o", o], "bad sound format"),
        ([f, "--start", "-3", "-o", o], "bad start"),
        ([f, "--start", "1.5", "-o", o], "bad start"),
        ([f, "--length", "2m", "-o", o], "bad length"),
        ([f, "--quality", "high", "-o", o], "bad --quality"),
        ([f, "--codec", "zip", "-o", o], "unknown codec"),
        ([f, "--log-extra", "-o", o], "--log-extra needs --log"),
        ([f, "--json", "-o", o], "--json goes with --info"),
        (["--info"], "at least one file"),
        (["--formats", f], "take no files"),
        (["--codecs"], "needs a value"),
        (["--codecs", "nonsense"], "names no writable format"),
        ([f, "--start", "40", "-o", o], "select no frame"),
    ]
    for args, message in table:
        rc, out, err = rixconv(*args)
        check(rc == 64, "%s: exit %d, not 64" % (args, rc))
        check(message in err, "%s: no '%s' in %r" % (args, message, err))
        check(out == "", "%s: usage errors print nothing on stdout" % (args,))
    rc, out, err = rixconv("--bogus")
    check("usage: rixconv" in err, "the usage line goes with an unknown option")
    check(not os.listdir(out_dir()), "nothing is written after a usage error")


def case_unreadable():
    """Inputs that cannot be read exit 66 naming the file; bad outputs exit 1."""
    m = media()
    o = out_dir()
    text = os.path.join(WORK, "notes.bmp")
    with open(text, "w") as f:
        f.write("not an image\n")
    table = [
        ([os.path.join(WORK, "missing.bmp"), "-o", os.path.join(o, "a.bmp")], 66, "missing.bmp"),
        ([os.path.join(m, "none*.bmp"), "-o", os.path.join(o, "a.bmp")], 66, "no readable file matches"),
        ([text, "-o", os.path.join(o, "a.bmp")], 66, "notes.bmp"),
        ([m, "-o", os.path.join(o, "a.bmp")], 66, "is a folder"),
        ([os.path.join(m, "frame0001.bmp"), "-o", os.path.join(o, "a.wav")], 66, "carries no sound"),
        ([os.path.join(m, "tone.wav"), "-o", os.path.join(o, "a0001.bmp")], 66, "no input carries images"),
        ([os.path.join(m, "frame0001.bmp"), "--audio", os.path.join(m, "frame0002.bmp"),
          "--audio-out", os.path.join(o, "s.wav"), "-o", os.path.join(o, "a.bmp")], 66, "carries no sound"),
        ([os.path.join(m, "frame0001.bmp"), "--audio", os.path.join(m, "gone.wav"),
          "--audio-out", os.path.join(o, "s.wav"), "-o", os.path.join(o, "a.bmp")], 66, "gone.wav"),
        (["--info", os.path.join(WORK, "missing.bmp")], 66, "missing.bmp"),
        (["--info", text], 66, "notes.bmp"),
        ([os.path.join(m, "frame0001.bmp"), "-o", os.path.join(o, "a.xyz")], 1, "Invalid output file."),
        ([os.path.join(m, "frame0001.bmp"), "-o", os.path.join(o, "noext")], 1, "Invalid output file."),
        ([os.path.join(m, "frame0001.bmp"), "--audio-out", os.path.join(o, "s.bmp"),
          "-o", os.path.join(o, "a.bmp")], 1, "s.bmp"),
    ]
    for args, code, message in table:
        rc, out, err = rixconv(*args)
        check(rc == code, "%s: exit %d, not %d" % (args, rc, code))
        check(message in err, "%s: no '%s' in %r" % (args, message, err))
        check(len(err.strip().splitlines()) == 1, "%s: one line of message, got %r" % (args, err))
    check(not os.listdir(o), "nothing is written for unreadable inputs or bad outputs")


def case_bmp_sequence():
    """Frames to a numbered BMP sequence at another size and depth."""
    m = media(frames=12, size="160x120")
    o = out_dir()
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "-s", "96x72", "--bpp", "15",
                           "-o", os.path.join(o, "small0001.bmp"))
    check(rc == 0, "conversion exit %d: %s" % (rc, err))
    names = numbered(o, "small")
    check(names == ["small%04d.bmp" % i for i in range(1, 13)], "12 numbered files, got %s" % names)
    for n in names:
        w, h, bpp, rows, pal = bmp = read_bmp(os.path.join(o, n))
        check((w, h, bpp) == (96, 72, 15), "%s is %dx%d %d bits" % (n, w, h, bpp))
    first = read_bmp(os.path.join(o, names[0]))
    # The colour bars survive resampling and depth reduction: yellow, cyan.
    check(close(rgb_at(first, 96 * 3 // 16, 20), (255, 255, 0), 16), "yellow bar at 3/16 of the width")
    check(close(rgb_at(first, 96 * 5 // 16, 20), (0, 255, 255), 16), "cyan bar at 5/16 of the width")
    # Same size and depth copies the pixels exactly, in order.
    o2 = out_dir("same")
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o2, "copy0001.bmp"))
    check(rc == 0, "copy exit %d: %s" % (rc, err))
    for i in range(1, 13):
        src = read_bmp(os.path.join(m, "frame%04d.bmp" % i))
        dst = read_bmp(os.path.join(o2, "copy%04d.bmp" % i))
        check(src[:4] == dst[:4], "copy%04d.bmp equals frame%04d.bmp" % (i, i))
    # A name without a number overwrites one file, and says so.
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o2, "single.bmp"))
    check(rc == 0 and "no number in its name" in err, "warning for a still output without a number: %r" % err)
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "--quiet", "-y", "-o", os.path.join(o2, "single.bmp"))
    check(rc == 0 and err == "", "--quiet silences the warning: %r" % err)


def case_bmp_8bit():
    """Frames to an 8-bit dithered sequence with one palette."""
    m = media(frames=6, size="160x120")
    o = out_dir()
    for mode in ("none", "heavy"):
        rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "--bpp", "8", "--dither", mode,
                               "-o", os.path.join(o, "%s0001.bmp" % mode))
        check(rc == 0, "8-bit %s exit %d: %s" % (mode, rc, err))
        check(numbered(o, mode) == ["%s%04d.bmp" % (mode, i) for i in range(1, 7)], "6 files for " + mode)
    palettes = set()
    for i in range(1, 7):
        b = read_bmp(os.path.join(o, "heavy%04d.bmp" % i))
        src = read_bmp(os.path.join(m, "frame%04d.bmp" % i))
        check(b[:3] == (160, 120, 8), "heavy%04d.bmp has 8 bits" % i)
        palettes.add(tuple(b[4]))
        # The flat colours of the bars and the moving square keep their colours.
        for x in range(5, 160, 10):
            for y in (10, 40, 70):
                check(close(rgb_at(b, x, y), rgb_at(src, x, y), 24), "frame %d keeps its colour at %d,%d" % (i, x, y))
    check(len(palettes) == 1, "all frames share one palette")
    none = read_bmp(os.path.join(o, "none0003.bmp"))
    heavy = read_bmp(os.path.join(o, "heavy0003.bmp"))
    # The grey ramp at the bottom is where dithering shows.
    check(none[3][110] != heavy[3][110], "heavy dithering changes the ramp")


def case_wav():
    """Sound to WAV: a copy, another format, and a cut in seconds."""
    m = media(frames=0, seconds=1)
    o = out_dir()
    tone = os.path.join(m, "tone.wav")
    rc, out, err = rixconv(tone, "-o", os.path.join(o, "copy.wav"))
    check(rc == 0, "copy exit %d: %s" % (rc, err))
    p0, d0 = wav_frames(tone)
    p1, d1 = wav_frames(os.path.join(o, "copy.wav"))
    check(p1[:4] == (2, 2, 44100, 44100), "copy params %s" % (p1,))
    check(d0 == d1, "copied samples are equal")
    rc, out, err = rixconv(tone, "--audio-format", "22050:1:8", "-o", os.path.join(o, "small.wav"))
    check(rc == 0, "small exit %d: %s" % (rc, err))
    p2, d2 = wav_frames(os.path.join(o, "small.wav"))
    check((p2.nchannels, p2.sampwidth, p2.framerate) == (1, 1, 22050), "small params %s" % (p2,))
    check(abs(p2.nframes - 22050) <= 64, "one second at 22050 Hz, got %d" % p2.nframes)
    rc, out, err = rixconv(tone, "--start", "0.25s", "--length", "0.5s", "-o", os.path.join(o, "cut.wav"))
    check(rc == 0, "cut exit %d: %s" % (rc, err))
    p3, d3 = wav_frames(os.path.join(o, "cut.wav"))
    check(p3.nframes == 22050, "half a second, got %d" % p3.nframes)
    check(d3 == d0[11025 * 4: 33075 * 4], "the cut holds samples 11025 to 33074")
    rc, out, err = rixconv(tone, "--start", "100", "--length", "50", "-o", os.path.join(o, "few.wav"))
    p4, d4 = wav_frames(os.path.join(o, "few.wav"))
    check(rc == 0 and d4 == d0[400:600], "--start 100 --length 50 counts sample frames")
    rc, out, err = rixconv(tone, "--reverse", "-o", os.path.join(o, "back.wav"))
    check(rc == 64, "sound cannot be reversed: exit %d" % rc)


def case_lazy_codecs():
    """FFmpeg's libraries are loaded on first use: --version, a BMP
    conversion and a WAV copy map none of them; a PCM rate change loads the
    resampler's library only."""
    m = media(frames=3, seconds=1)
    o = out_dir()
    env = dict(os.environ, LD_DEBUG="libs")

    def loads(*args, lib="libav"):
        p = subprocess.run([str(ARGS.rixconv)] + [str(a) for a in args], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, cwd=WORK, timeout=120)
        err = p.stderr.decode("utf-8", "replace")
        return p.returncode, ("file=" + lib) in err or ("/" + lib) in err

    if os.uname().machine != "x86_64":
        return
    # Builds that link FFmpeg as usual (the sanitizer builds) have nothing
    # to show here: the library itself names the codec libraries it needs.
    if not ARGS.library:
        return
    p = subprocess.run(["readelf", "-d", ARGS.library], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if b"libavutil" in p.stdout:
        return
    rc, av = loads("--version")
    check(rc == 0 and not av, "--version loads FFmpeg: rc %d" % rc)
    rc, av = loads(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "b0001.bmp"))
    check(rc == 0 and not av, "a BMP conversion loads FFmpeg: rc %d" % rc)
    rc, av = loads(os.path.join(m, "tone.wav"), "-o", os.path.join(o, "copy.wav"))
    check(rc == 0 and not av, "a WAV copy loads FFmpeg: rc %d" % rc)
    rc, av = loads(os.path.join(m, "tone.wav"), "--audio-format", "22050:1:16", "-o", os.path.join(o, "r.wav"),
                   lib="libswresample")
    check(rc == 0 and av, "a rate change runs through FFmpeg's resampler: rc %d, loaded %s" % (rc, av))
    rc, av = loads(os.path.join(m, "tone.wav"), "--audio-format", "22050:1:16", "-o", os.path.join(o, "r2.wav"),
                   lib="libavcodec")
    check(rc == 0 and not av, "a PCM rate change loads no decoders: rc %d" % rc)
    # Uncompressed AVI, both ways, and Cinepak (our own encoder) need none.
    rc, av = loads(os.path.join(m, "frame*.bmp"), "--codec", "none", "-o", os.path.join(o, "raw.avi"))
    check(rc == 0 and not av, "an uncompressed AVI loads FFmpeg: rc %d" % rc)
    rc, av = loads(os.path.join(o, "raw.avi"), "-o", os.path.join(o, "back0001.bmp"))
    check(rc == 0 and not av, "reading an uncompressed AVI loads FFmpeg: rc %d" % rc)
    rc, av = loads(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "cinepak.avi"))
    check(rc == 0 and not av, "a Cinepak AVI loads FFmpeg: rc %d" % rc)


def case_sound_track():
    """Sound beside pictures: an --audio track, or silence for the frames."""
    m = media(frames=30, size="64x48", seconds=2)
    o = out_dir()
    frames = os.path.join(m, "frame*.bmp")
    rc, out, err = rixconv(frames, "--audio", os.path.join(m, "tone.wav"), "--audio-out",
                           os.path.join(o, "track.wav"), "-o", os.path.join(o, "f0001.bmp"))
    check(rc == 0, "track exit %d: %s" % (rc, err))
    check(len(numbered(o, "f")) == 30, "30 frames beside the track")
    p0, d0 = wav_frames(os.path.join(m, "tone.wav"))
    p1, d1 = wav_frames(os.path.join(o, "track.wav"))
    check(d0 == d1, "the track is the --audio file")
    # No sound source: silence for the frames' duration (30 frames at 30 fps).
    rc, out, err = rixconv(frames, "--audio-out", os.path.join(o, "silence.wav"), "-o", os.path.join(o, "s0001.bmp"))
    check(rc == 0, "silence exit %d: %s" % (rc, err))
    p2, d2 = wav_frames(os.path.join(o, "silence.wav"))
    seconds = p2.nframes / p2.framerate
    check(abs(seconds - 1.0) < 0.02, "one second of silence, got %.3f s" % seconds)
    check(p2.framerate == 44100 and p2.nchannels == 2 and p2.sampwidth == 2, "silence params %s" % (p2,))
    check(d2 == bytes(len(d2)), "the silence is silent")
    # A picture output that holds no sound says that the sound is dropped.
    rc, out, err = rixconv(frames, "--audio", os.path.join(m, "tone.wav"), "-o", os.path.join(o, "n0001.bmp"))
    check(rc == 0 and "holds no sound" in err, "warning for sound that has no output: %r" % err)


def case_ranges():
    """--sequence, --start, --length and --reverse choose and order frames."""
    m = media(frames=10, size="64x48")
    o = out_dir()
    first = os.path.join(m, "frame0001.bmp")
    # A numbered name alone is one file; with --sequence the whole sequence.
    rc, out, err = rixconv(first, "-o", os.path.join(o, "one0001.bmp"))
    check(rc == 0 and numbered(o, "one") == ["one0001.bmp"], "one file without --sequence")
    rc, out, err = rixconv("--sequence", os.path.join(m, "frame0003.bmp"), "-o", os.path.join(o, "seq0001.bmp"))
    check(rc == 0 and len(numbered(o, "seq")) == 8, "frame0003.bmp to frame0010.bmp with --sequence: %s"
          % numbered(o, "seq"))
    src = [read_bmp(os.path.join(m, "frame%04d.bmp" % i))[3] for i in range(1, 11)]

    def frames_of(prefix):
        return [read_bmp(os.path.join(o, n))[3] for n in numbered(o, prefix)]

    check(frames_of("seq") == src[2:], "the sequence members in order")
    table = [
        (["--start", "3", "--length", "4"], src[3:7]),
        (["--start", "8"], src[8:]),
        (["--length", "2"], src[:2]),
        (["--reverse"], src[::-1]),
        (["--start", "2", "--length", "3", "--reverse"], src[2:5][::-1]),
        # Stills play at the output rate: 0.1 s is 3 frames at 30 fps.
        (["--start", "0.1s", "--length", "0.2s"], src[3:9]),
        (["--fps", "10", "--start", "0.5s"], src[5:]),
    ]
    for k, (args, want) in enumerate(table):
        prefix = "r%d_" % k
        for seq in ([os.path.join(m, "frame*.bmp")], ["--sequence", first]):
            shutil.rmtree(o)
            out_dir()
            rc, out, err = rixconv(*seq, *args, "-o", os.path.join(o, prefix + "0001.bmp"))
            check(rc == 0, "%s %s exit %d: %s" % (seq, args, rc, err))
            check(frames_of(prefix) == want, "%s %s: %d frames, not the ones chosen"
                  % (seq, args, len(numbered(o, prefix))))


def case_source_error():
    """A source that fails while converting is named with the library's
    message; what was written is kept and the exit code is 3."""
    m = media(frames=8, size="64x48")
    o = out_dir()
    broken = os.path.join(m, "frame0005.bmp")
    with open(broken, "rb") as f:
        head = f.read(2000)
    with open(broken, "wb") as f:
        f.write(head)  # the header promises more pixels than the file holds
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "a0001.bmp"))
    check(rc == 3, "exit %d after a failing source" % rc)
    lines = err.strip().splitlines()
    check(len(lines) == 1 and lines[0].startswith("rixconv: " + broken + ": "), "one line naming the file: %r" % err)
    check(numbered(o, "a") == ["a%04d.bmp" % i for i in range(1, 5)], "the four frames before it are kept")


def info_json(*args):
    """The --info --json document of the files (one array)."""
    rc, out, err = rixconv("--info", "--json", *args)
    try:
        doc = json.loads(out)
    except ValueError:
        check(False, "--info --json %s is not one JSON document: %r" % (args, out))
        doc = []
    return rc, doc, err


def case_info_json():
    """--info --json gives one JSON document, an array of one object per file."""
    m = media(frames=5, size="80x60", seconds=1, rate=22050, channels=1)
    rc, doc, err = info_json(os.path.join(m, "frame0001.bmp"), os.path.join(m, "tone.wav"))
    check(rc == 0, "info exit %d: %s" % (rc, err))
    check(isinstance(doc, list) and len(doc) == 2, "an array of two objects: %r" % doc)
    bmp, wav = (doc + [{}, {}])[:2]
    check(bmp.get("filename", "").endswith("frame0001.bmp"), "bmp filename %s" % bmp)
    check(bmp.get("format_name") == "BMP" and bmp.get("format_long_name", "").startswith("BMP/DIB"),
          "the short and the long format name: %s" % bmp)
    video = bmp.get("video") or {}
    check((video.get("width"), video.get("height"), video.get("bits_per_pixel"), video.get("nb_frames"))
          == (80, 60, 24, 1), "bmp video fields %s" % bmp)
    check(video.get("codec_long_name") == "Uncompressed, full frames" and video.get("readable") is True,
          "how the frames are stored: %s" % video)
    check(video.get("decoded_size") == 80 * 60 * 3, "the decoded size of the frames")
    check(bmp.get("audio", 0) is None and wav.get("video", 0) is None, "null for a stream a file does not have")
    check(bmp.get("size") == os.path.getsize(os.path.join(m, "frame0001.bmp")), "bmp file size")
    audio = wav.get("audio") or {}
    check((audio.get("sample_rate"), audio.get("channels"), audio.get("bits_per_sample"), audio.get("nb_samples"))
          == (22050, 1, 16, 22050), "wav sound fields %s" % wav)
    check(audio.get("codec_long_name") == "(#1) PCM, uncompressed", "the stored sound format: %s" % audio)
    check(abs(audio.get("duration", 0) - 1.0) < 1e-9 and abs(wav.get("duration", 0) - 1.0) < 1e-9, "wav duration")
    rc, doc, err = info_json("--sequence", os.path.join(m, "frame0001.bmp"))
    check(rc == 0 and len(doc) == 1 and doc[0]["video"]["nb_frames"] == 5, "--sequence counts the members: %s" % doc)
    check(doc and doc[0]["size"] == 5 * bmp.get("size", 0), "the sequence's size is the members' sum")
    # A pattern lists every match; names that need escaping stay valid JSON.
    odd = os.path.join(m, 'q"uo\\te\tß.bmp')
    shutil.copy(os.path.join(m, "frame0002.bmp"), odd)
    rc, doc, err = info_json(os.path.join(m, "*.bmp"))
    check(rc == 0 and len(doc) == 6, "six objects for the pattern, exit %d" % rc)
    check(any(o["filename"] == odd for o in doc), "the odd name comes back unchanged")
    # A file that cannot be read is named on stderr; the others are still listed.
    rc, doc, err = info_json(os.path.join(m, "frame0001.bmp"), os.path.join(m, "nothere.bmp"))
    check(rc == 66 and len(doc) == 1 and "nothere.bmp" in err, "partial info exits 66")
    rc, doc, err = info_json(os.path.join(m, "nothere.bmp"))
    check(rc == 66 and doc == [], "an empty array when nothing can be read: %r" % doc)
    # The stored compression of sound beside what it decodes to.
    ulaw = os.path.join(WORK, "ulaw.wav")
    if shutil.which("sox") and run("sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", ulaw, "synth", "0.5",
                                   "sine", "440")[0] == 0:
        rc, doc, err = info_json(ulaw)
        audio = doc[0]["audio"] if doc else {}
        check(rc == 0 and "u-Law" in audio.get("codec_long_name", "") and audio.get("bits_per_sample") == 16,
              "a mu-law file is stored as mu-law and decoded to 16 bits: %s" % audio)
        rc, out, err = rixconv("--info", ulaw)
        check("stored as (#7) CCITT u-Law; decoded to 8000 Hz, 1 channel, 16 bits" in out, "text form: %r" % out)
    # The text form is aligned: every line after the name is "  key  value".
    rc, out, err = rixconv("--info", os.path.join(m, "tone.wav"))
    keys = [line[:15] for line in out.splitlines()[1:]]
    check(rc == 0 and all(re.fullmatch(r"  [a-z ]{12} ", k) for k in keys), "aligned text: %r" % out)
    check("22050 Hz, 1 channel, 16 bits" in out, "sound line: %r" % out)
    check("WAV, WAV, Windows Wave Sound" in out, "the short and the long format name: %r" % out)


def case_formats():
    """--formats lists both tables."""
    rc, out, err = rixconv("--formats")
    check(rc == 0, "formats exit %d: %s" % (rc, err))
    read, _, write = out.partition("Write table")
    check("bmp dib rle" in read and "jpg jpeg jif jfif jpe" in read, "read extensions listed")
    check("bmp dib" in write and "jfif" not in write and "mp2" in write, "write extensions listed")
    check("the library gives" not in out and "the library does not" not in out, "the library agrees with the tables")
    check(re.search(r"\n +12 +WAV .* sound +sound\n", write), "WAV is a sound format")


def case_codecs():
    """--codecs lists what the library offers, as text and JSON, and --codec
    takes the names, codes and descriptions listed."""
    rc, out, err = rixconv("--codecs", "tga")
    check(rc == 0 and re.search(r"\n  rle +1 +Run length encoded \(RLE\)\n", out), "TGA codecs: %d %r" % (rc, out))
    rc, out, err = rixconv("--codecs", "12")
    check(rc == 0 and "PCM, uncompressed" in out, "a format number is accepted: %r" % out)
    rc, out, err = rixconv("--codecs", "bmp")
    check(rc == 0 and "no codecs" in out, "BMP has none: %r" % out)
    rc, out, err = rixconv("--codecs", "tif", "--json")
    doc = json.loads(out)
    check(rc == 0 and doc["format_id"] == 10 and doc["frame_format"] is None, "TIFF as JSON: %r" % out[:200])
    check([c["codec"] for c in doc["codecs"]] == [1, 7, 32773, 32946, 5], "the TIFF codes, LZW last")
    check(doc["codecs"][4]["name"] == "lzw" and doc["codecs"][4]["description"] == "Variable-Length-Code LZW", "LZW")
    rc, out, err = rixconv("--codecs", "png", "--json")
    png = json.loads(out)["codecs"][0]
    check(png["level"] == {"min": 0, "max": 9} and png["quality"] is None, "PNG levels: %r" % png)
    rc, out, err = rixconv("--codecs", "jpg", "--json")
    check(json.loads(out)["codecs"][0]["quality"] == {"default": 85, "min": 0, "max": 100}, "JPEG quality")
    # AVI compressors for a frame format: Cinepak needs sides in fours.
    for size, cinepak in (("320x240", True), ("321x241", False)):
        rc, out, err = rixconv("--codecs", "avi", "-s", size, "--json")
        doc = json.loads(out)
        names = {c["name"]: c for c in doc["codecs"]}
        check(rc == 0 and names["cvid"]["usable"] == cinepak, "Cinepak at %s: %r" % (size, names.get("cvid")))
        check(names["none"]["usable"] and names["none"]["description"] == "Full Frames, Uncompressed", "full frames")
        check(doc["frame_format"]["width"] == int(size.split("x")[0]), "the frame format is named")
    rc, out, err = rixconv("--codecs", "avi", "-s", "321x241")
    check(re.search(r"\n  cvid .*not for this frame format", out) is not None, "marked in the text: %r" % out)
    # --codec by name, by description and by a compressor's code in any case.
    m = media(frames=2, size="32x24")
    o = out_dir()
    frames = os.path.join(m, "frame*.bmp")
    for codec, expected in (("packbits", "packbits"), ("Deflate compression (ZIP)", "deflate"), ("5", "lzw")):
        out = os.path.join(o, "t%s0001.tif" % expected)
        rc, _, err = rixconv(frames, "--codec", codec, "-o", out)
        p = subprocess.run(["tiffinfo", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        scheme = p.stdout.decode("latin-1").lower().replace(" ", "_")
        check(rc == 0 and expected in scheme, "--codec %r writes %s: %d %r" % (codec, expected, rc, err))
    rc, _, err = rixconv(frames, "--codec", "MJPG", "-o", os.path.join(o, "m.avi"))
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_tag_string", "-of", "csv=p=0",
                            os.path.join(o, "m.avi")], stdout=subprocess.PIPE)
    check(rc == 0 and probe.stdout.strip() == b"MJPG", "--codec MJPG: %d %r %r" % (rc, err, probe.stdout))
    rc, _, err = rixconv(frames, "--codec", "mjpg", "-o", os.path.join(o, "m2.avi"))
    check(rc == 0, "a compressor's code in lower case: %r" % err)
    rc, _, err = rixconv(frames, "--codec", "xyzw", "-o", os.path.join(o, "x.avi"))
    check(rc == 64 and "unknown codec 'xyzw' for AVI" in err, "an unknown compressor: %d %r" % (rc, err))


def case_help():
    """--help documents every option with an example."""
    rc, out, err = rixconv("--help")
    check(rc == 0 and err == "", "help exit %d" % rc)
    options = ["-o", "--output", "-s", "--size", "--bpp", "--dither", "--fps", "--keep-duration", "--compatible",
               "--audio", "--audio-out", "--audio-format", "--codec", "--quality", "--data-rate", "--key-frames",
               "--start", "--length", "--reverse", "--sequence", "--log", "--log-extra", "--info", "--json",
               "--formats", "--codecs", "--progress", "--quiet", "--help"]
    for opt in options:
        check(re.search(r"(^|[ ,])%s\b" % re.escape(opt), out, re.M), "help mentions %s" % opt)
    examples = [line for line in out.splitlines() if line.strip().startswith("rixconv ")]
    check(len(examples) >= 25, "help shows examples (%d)" % len(examples))
    check(all(len(line) <= 79 for line in out.splitlines()), "help fits 79 columns")


def case_progress():
    """The progress line appears on a terminal or with --progress, never otherwise."""
    m = media(frames=20, size="64x48")
    o = out_dir()
    frames = os.path.join(m, "frame*.bmp")
    rc, out, err = rixconv(frames, "-o", os.path.join(o, "a0001.bmp"))
    check(rc == 0 and err == "", "no progress when stderr is a pipe: %r" % err)
    rc, out, err = rixconv(frames, "--progress", "-o", os.path.join(o, "b0001.bmp"))
    check(rc == 0 and "\r" in err and "saving" in err, "--progress draws on a pipe")
    check(re.search(r"done +\[#+\] 20/20 frames 100% \d\d:\d\d:\d\d elapsed", err), "final line: %r" % err)
    check(err.endswith("\n"), "the progress line ends with a newline")
    check(all(len(line) <= 79 for line in err.replace("\r", "\n").splitlines()), "lines fit 79 columns")
    rc, out, err = rixconv(frames, "--progress", "--quiet", "-o", os.path.join(o, "c0001.bmp"))
    check(rc == 0 and err == "", "--quiet wins over --progress")
    rc, out, err = rixconv(os.path.join(m, "tone.wav"), "--progress", "-o", os.path.join(o, "t.wav"))
    check(re.search(r"44100/44100 samples 100%", err), "sound progress counts samples: %r" % err)

    # On a terminal the line is drawn without --progress.
    def on_tty(*extra):
        master, slave = pty.openpty()
        p = subprocess.Popen([ARGS.rixconv, frames, "-y", *extra, "-o", os.path.join(o, "tty0001.bmp")],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, cwd=WORK)
        os.close(slave)
        data = b""
        while True:
            r, _, _ = select.select([master], [], [], 30)
            if not r:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        os.close(master)
        return p.wait(timeout=30), data.decode("utf-8", "replace")

    rc, text = on_tty()
    check(rc == 0 and "saving" in text and "done" in text, "progress on a terminal: %r" % text)
    rc, text = on_tty("--quiet")
    check(rc == 0 and text == "", "--quiet on a terminal: %r" % text)


def interrupt_at(args, state, frames):
    """Runs args with the progress line on a pipe and sends SIGINT once the
    line shows state with at least frames of 600 done: (sent, exit code,
    standard error)."""
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=WORK)
    seen, sent = b"", False
    deadline = time.time() + 60
    while time.time() < deadline:
        chunk = p.stderr.read1(4096)
        if not chunk:
            break
        seen += chunk
        done = re.findall(state.encode() + rb" +\[[#.]*\] (\d+)/600", seen)
        if done and int(done[-1]) >= frames:
            p.send_signal(signal.SIGINT)
            sent = True
            break
    rest = p.stderr.read()
    rc = p.wait(timeout=60)
    return sent, rc, (seen + rest).decode("utf-8", "replace")


def case_interrupt():
    """Ctrl-C stops the conversion, keeps readable outputs and exits 130."""
    m = media(frames=10, size="320x240", seconds=25)
    o = out_dir()
    # 600 blocks of 8-bit dithered frames take long enough to be interrupted.
    args = [ARGS.rixconv] + [os.path.join(m, "frame*.bmp")] * 60 + [
        "--bpp", "8", "--dither", "heavy", "--audio", os.path.join(m, "tone.wav"),
        "--audio-out", os.path.join(o, "track.wav"), "--progress", "-o", os.path.join(o, "x0001.bmp")]
    # Past the first sound chunk (every 30 frames), so both outputs exist.
    sent, rc, err = interrupt_at(args, "saving", 40)
    check(sent, "the conversion was interrupted while saving: %r" % err[-300:])
    check(rc == 130, "exit %d after Ctrl-C" % rc)
    check("interrupted" in err and "stopped" in err, "the interruption is reported: %r" % err[-300:])
    names = numbered(o, "x")
    check(40 <= len(names) < 600, "%d frames kept" % len(names))
    for n in names:
        b = read_bmp(os.path.join(o, n))
        check(b[:3] == (320, 240, 8), "%s is a whole 8-bit frame" % n)
    params, data = wav_frames(os.path.join(o, "track.wav"))
    check(params.nframes > 0 and len(data) == params.nframes * 4, "the sound kept is a whole WAV file")
    check(params.nframes * 30 <= (len(names) + 30) * 44100, "no more sound than for the frames kept")


def case_log():
    """--log writes the library's trace, --log-extra the argument lines."""
    m = media(frames=3, size="32x24")
    o = out_dir()
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "--log", "trace.txt", "--log-extra",
                           "-o", os.path.join(o, "l0001.bmp"))
    check(rc == 0, "exit %d: %s" % (rc, err))
    trace = os.path.join(WORK, "trace.txt")
    check(os.path.exists(trace), "a bare log name is written in the current folder")
    text = open(trace, "rb").read().decode("latin-1") if os.path.exists(trace) else ""
    check("RIX 2.4.2" in text, "the trace header")
    check("RixConvert: Starting" in text and "RixSrcSetFile: " in text, "the argument lines")
    rc, out, err = rixconv(os.path.join(m, "frame*.bmp"), "--log", os.path.join(WORK, "no", "dir", "t.txt"),
                           "-o", os.path.join(o, "l0001.bmp"))
    check(rc == 3 and "cannot write the log" in err, "an unwritable log is refused: %d %r" % (rc, err))


def case_example_convert_list():
    """The step-by-step example converts a file list."""
    m = media(frames=8, size="64x48")
    o = out_dir()
    rc, out, err = run(ARGS.convert_list, os.path.join(m, "frame*.bmp"), os.path.join(o, "c0001.bmp"))
    check(rc == 0, "exit %d: %s %s" % (rc, out, err))
    check("8 files, 8 frames, largest 64 x 48, 24 bits" in out, "list statistics: %r" % out)
    check("status 0: Finished successfully." in out, "status line: %r" % out)
    check(re.search(r"saving +8 of 8 frames", out) is not None or "idle         8 of 8" in out, "progress lines")
    for i in range(1, 9):
        a = read_bmp(os.path.join(m, "frame%04d.bmp" % i))
        b = read_bmp(os.path.join(o, "c%04d.bmp" % i))
        check(a[:4] == b[:4], "c%04d.bmp is frame %d" % (i, i))
    rc, out, err = run(ARGS.convert_list, os.path.join(m, "none*.bmp"), os.path.join(o, "x.bmp"))
    check(rc == 66, "no match exits 66")
    rc, out, err = run(ARGS.convert_list, os.path.join(m, "frame*.bmp"), os.path.join(o, "x.xyz"))
    check(rc == 1 and "Invalid output file." in out, "a bad output gives status 1: %r" % out)


def case_example_draw_frames():
    """The video-function example draws the frame number on every frame."""
    m = media(frames=20, size="160x120")
    o = out_dir()
    rc, out, err = run(ARGS.draw_frames, os.path.join(m, "frame*.bmp"), os.path.join(o, "d0001.bmp"))
    check(rc == 0 and "20 frames marked" in out, "exit %d: %s %s" % (rc, out, err))
    last_bar = 0
    for i in range(20):
        b = read_bmp(os.path.join(o, "d%04d.bmp" % (i + 1)))
        cell = b[0] // 16
        bits = [1 if rgb_at(b, k * cell + cell // 2, 4)[0] > 128 else 0 for k in range(16)]
        number = int("".join(map(str, bits)), 2)
        check(number == i, "frame %d carries the number %d" % (i, number))
        bar = sum(1 for x in range(b[0]) if rgb_at(b, x, b[1] - 2) == (255, 0, 0))
        check(bar > last_bar or bar == b[0], "the red bar grows: %d after %d" % (bar, last_bar))
        last_bar = bar
    check(last_bar == 160, "the last frame has the full bar")


def case_install():
    """cmake --install puts rixconv, which finds the installed library, and
    its manual page under the prefix."""
    prefix = os.path.join(WORK, "prefix")
    rc, out, err = run(ARGS.cmake, "--install", ARGS.build_dir, "--prefix", prefix)
    check(rc == 0, "install exit %d: %s" % (rc, err))
    program = os.path.join(prefix, "bin", "rixconv")
    man = os.path.join(prefix, "share", "man", "man1", "rixconv.1")
    check(os.access(program, os.X_OK), "bin/rixconv installed")
    check(os.path.isfile(man) and open(man).read().startswith(".TH RIXCONV 1"), "share/man/man1/rixconv.1 installed")
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    p = subprocess.run([program, "--formats"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
    check(p.returncode == 0 and b"Write table" in p.stdout, "the installed rixconv runs: %r" % p.stderr)
    ldd = subprocess.run(["ldd", program], stdout=subprocess.PIPE, env=env).stdout.decode()
    check(os.path.join(prefix, "bin", "..", "lib") in ldd or os.path.join(prefix, "lib") in ldd,
          "the installed rixconv uses the installed library: %s" % ldd)
    completion = os.path.join(prefix, "share", "bash-completion", "completions", "rixconv")
    check(os.path.isfile(completion) and "complete -F _rixconv rixconv" in open(completion).read(),
          "the bash completion is installed")
    # The uninstall target removes what was installed.
    rc, out, err = run(ARGS.cmake, "--build", ARGS.build_dir, "--target", "uninstall")
    check(rc == 0, "uninstall exit %d: %s" % (rc, err))
    left = [os.path.join(d, f) for d, _, files in os.walk(prefix) for f in files]
    check(left == [], "uninstall leaves no file: %s" % left)


def case_overwrite():
    """Existing outputs stop rixconv before any work unless -y; -n skips them;
    an input is never its own output."""
    m = media(frames=4, size="32x24")
    o = out_dir()
    frame = os.path.join(m, "frame0001.bmp")
    out = os.path.join(o, "a.bmp")
    with open(out, "wb") as f:
        f.write(b"keep me")
    rc, _, err = rixconv(frame, "-o", out)
    check(rc == 1 and err.strip() == "rixconv: %s: exists (use -y to overwrite)" % out, "exists: %d %r" % (rc, err))
    check(open(out, "rb").read() == b"keep me", "an existing output is left alone")
    rc, _, err = rixconv("-n", frame, "-o", out)
    check(rc == 0 and "not converted (-n)" in err and open(out, "rb").read() == b"keep me", "-n skips: %r" % err)
    rc, _, err = rixconv("-y", frame, "-o", out)
    check(rc == 0 and read_bmp(out)[:4] == read_bmp(frame)[:4], "-y replaces: %r" % err)
    rc, _, err = rixconv("--overwrite", frame, "-o", out)
    check(rc == 0, "--overwrite is -y")
    rc, _, err = rixconv("-y", "-n", frame, "-o", out)
    check(rc == 64, "-y and -n exclude each other")
    # A member of a sequence that would be written exists: nothing is written.
    shutil.copy(frame, os.path.join(o, "s0003.bmp"))
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "s0001.bmp"))
    check(rc == 1 and "s0003.bmp: exists (use -y to overwrite)" in err, "a later member exists: %r" % err)
    check(not os.path.exists(os.path.join(o, "s0001.bmp")), "nothing was written before the check")
    # An input as output, even with -y: by name, by pattern and through a link.
    for args in ([frame, "-o", frame], [os.path.join(m, "frame*.bmp"), "-o", os.path.join(m, "frame0003.bmp")]):
        rc, _, err = rixconv("-y", *args)
        check(rc == 1 and "It is also an input" in err, "%s: an input as output: %r" % (args, err))
    link = os.path.join(o, "link.bmp")
    os.symlink(frame, link)
    rc, _, err = rixconv("-y", frame, "-o", link)
    check(rc == 1 and "It is also an input" in err, "a link to the input as output: %r" % err)
    check(read_bmp(frame)[:3] == (32, 24, 24), "the input is untouched")


def case_output_errors():
    """What cannot be written is found before any input is read, and named."""
    m = media(frames=2, size="32x24")
    o = out_dir()
    frame = os.path.join(m, "frame0001.bmp")
    readonly = os.path.join(o, "ro.bmp")
    shutil.copy(frame, readonly)
    os.chmod(readonly, 0o444)
    missing = os.path.join(o, "no", "dir", "a.bmp")
    table = [
        ([frame, "-o", missing], "Its folder %s does not exist (No such file or directory)" % os.path.dirname(missing)),
        ([frame, "-o", o], "It is a folder (Is a directory)"),
        (["-y", frame, "-o", readonly], "The file is read-only (Permission denied)"),
        ([frame, "-o", os.path.join(o, "a.xyz")], "No writable format has this extension"),
        ([frame, "-o", os.path.join(o, "x" * 300 + ".bmp")], "file name too long"),
        ([frame, "-f", "nonsense", "-o", os.path.join(o, "a.bmp")], "No writable format is called 'nonsense'"),
    ]
    # The input does not exist: the output is checked first, so the message names it.
    for args, message in table:
        for first in (args, [os.path.join(WORK, "missing.bmp") if a == frame else a for a in args]):
            rc, out, err = rixconv(*first)
            output = first[first.index("-o") + 1]
            check(rc == 1, "%s: exit %d, not 1" % (first, rc))
            check(message in err and err.startswith("rixconv: %s:" % output), "%s: %r" % (first, err))
    check(sorted(os.listdir(o)) == ["ro.bmp"], "nothing is written: %s" % os.listdir(o))
    # A name the library cannot keep as an input.
    deep = os.path.join(WORK, "d" * 120, "e" * 120)
    os.makedirs(deep)
    shutil.copy(frame, os.path.join(deep, "f" * 20 + ".bmp"))
    for name in (os.path.join(deep, "f" * 20 + ".bmp"), os.path.join(deep, "*.bmp")):
        rc, _, err = rixconv(name, "-o", os.path.join(o, "long.bmp"))
        check(rc == 66 and "file name too long" in err, "a long input name: %d %r" % (rc, err))


def case_patterns():
    """%0Nd patterns number sequences on both sides; a pattern that cannot be
    a sequence is refused."""
    m = media(frames=5, size="32x24")
    o = out_dir()
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "p%03d.bmp"))
    check(rc == 0 and sorted(os.listdir(o)) == ["p%03d.bmp" % i for i in range(1, 6)], "p001..p005: %s" % err)
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o, "q%d.bmp"))
    check(rc == 0 and sorted(f for f in os.listdir(o) if f.startswith("q")) == ["q%d.bmp" % i for i in range(1, 6)],
          "q1..q5")
    # The input pattern starts at the first of 0 to 4 that exists.
    o2 = out_dir("again")
    rc, _, err = rixconv(os.path.join(o, "p%03d.bmp"), "-o", os.path.join(o2, "r%04d.bmp"))
    check(rc == 0 and len(os.listdir(o2)) == 5, "p%%03d.bmp reads the five members: %s %s" % (err, os.listdir(o2)))
    for i in range(1, 6):
        check(read_bmp(os.path.join(o2, "r%04d.bmp" % i))[3] == read_bmp(os.path.join(m, "frame%04d.bmp" % i))[3],
              "member %d in order" % i)
    rc, _, err = rixconv(os.path.join(m, "none%03d.bmp"), "-o", os.path.join(o2, "x.bmp"))
    check(rc == 66 and "no file matches the pattern" in err and "none000.bmp" in err, "no member: %r" % err)
    # A literal percent sign is %%.
    rc, _, err = rixconv(os.path.join(m, "frame0001.bmp"), "-o", os.path.join(o2, "50%%.bmp"))
    check(rc == 0 and os.path.exists(os.path.join(o2, "50%.bmp")), "%%%% is a percent sign: %r" % err)
    for name, why in (("x%d%d.bmp", "one number pattern"), ("x%04d_2.bmp", "digits after"),
                      ("x7%03d.bmp", "digit right before"), ("x%s.bmp", "number pattern"),
                      ("x%4d.bmp", "number pattern"), ("d%02d/x.bmp", "folder name"),
                      ("x%04d.wav", "writes one file"), ("50%.bmp", "number pattern")):
        rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(o2, name))
        check(rc == 64 and why in err, "%s: %d %r" % (name, rc, err))
    check(sorted(os.listdir(o2)) == ["50%.bmp"] + ["r%04d.bmp" % i for i in range(1, 6)], "nothing else written")


def case_force_format():
    """-f and FORMAT:NAME force a format for names whose extension does not say it."""
    m = media(frames=3, size="32x24", seconds=1)
    o = out_dir()
    dat = os.path.join(WORK, "frame.dat")
    shutil.copy(os.path.join(m, "frame0002.bmp"), dat)
    ref = os.path.join(o, "ref.bmp")
    rixconv(os.path.join(m, "frame0002.bmp"), "-o", ref)
    rc, _, err = rixconv(dat, "-o", os.path.join(o, "x.bmp"))
    check(rc == 66, "an unknown extension is not read without -f: %r" % err)
    for args in (["-f", "bmp", dat, "-o", os.path.join(o, "a.bmp")], ["bmp:" + dat, "-o", os.path.join(o, "b.bmp")],
                 [os.path.join(m, "frame0002.bmp"), "-f", "bmp", "-o", os.path.join(o, "c.img")],
                 [os.path.join(m, "frame0002.bmp"), "-o", "bmp:" + os.path.join(o, "d.img")]):
        rc, _, err = rixconv(*args)
        name = [a for a in args if a.startswith("bmp:") or a.endswith((".img", "a.bmp", "b.bmp"))][-1]
        name = name[4:] if name.startswith("bmp:") and name.endswith(".img") else name
        check(rc == 0, "%s: exit %d %r" % (args, rc, err))
    for n in ("a.bmp", "b.bmp", "c.img", "d.img"):
        p = os.path.join(o, n)
        check(os.path.exists(p) and open(p, "rb").read() == open(ref, "rb").read(), "%s is the BMP written" % n)
    # A forced sequence on both sides.
    o2 = out_dir("seq")
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-f", "bmp", "-o", os.path.join(o2, "s%02d.img"))
    check(rc == 0 and sorted(os.listdir(o2)) == ["s01.img", "s02.img", "s03.img"], "s01..s03.img: %s %r"
          % (os.listdir(o2), err))
    o3 = out_dir("back")
    rc, _, err = rixconv("-f", "bmp", os.path.join(o2, "s%02d.img"), "-o", os.path.join(o3, "t%02d.bmp"))
    check(rc == 0 and len(os.listdir(o3)) == 3, "the forced sequence reads back: %s %r" % (os.listdir(o3), err))
    # Sound.
    raw = os.path.join(WORK, "tone.snd")
    shutil.copy(os.path.join(m, "tone.wav"), raw)
    rc, _, err = rixconv("wav:" + raw, "-o", os.path.join(o, "t.wav"))
    check(rc == 0 and wav_frames(os.path.join(o, "t.wav"))[1] == wav_frames(os.path.join(m, "tone.wav"))[1],
          "a forced WAV input: %r" % err)
    rc, _, err = rixconv("-f", "nonsense", dat, "-o", os.path.join(o, "n.bmp"))
    check(rc == 66 and "names no format this build can read" in err, "an unknown input format: %r" % err)
    rc, _, err = rixconv(dat, "-o", os.path.join(o, "n.bmp"), "-f", "bmp")
    check(rc == 64 and "names no file after it" in err, "-f at the end: %r" % err)
    hidden = [f for d in (o, o2, o3) for f in os.listdir(d) if f.startswith(".")]
    check(hidden == [], "no hidden file is left: %s" % hidden)


def case_pipes():
    """- reads standard input and writes standard output."""
    m = media(frames=3, size="32x24", seconds=1)
    o = out_dir()
    frame = os.path.join(m, "frame0001.bmp")
    ref = os.path.join(o, "ref.bmp")
    rixconv(frame, "-o", ref)
    with open(frame, "rb") as f:
        rc, out, err = rixconv("-", "-o", os.path.join(o, "in.bmp"), stdin=f)
    check(rc == 0 and open(os.path.join(o, "in.bmp"), "rb").read() == open(ref, "rb").read(), "stdin: %r" % err)
    p = subprocess.run([ARGS.rixconv, frame, "-f", "bmp", "-o", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=WORK, timeout=60)
    check(p.returncode == 0 and p.stdout == open(ref, "rb").read(), "stdout: %r" % p.stderr)
    with open(os.path.join(m, "tone.wav"), "rb") as f:
        p = subprocess.run([ARGS.rixconv, "-", "-o", "wav:-"], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=WORK, timeout=60)
    piped = os.path.join(o, "piped.wav")
    with open(piped, "wb") as f:
        f.write(p.stdout)
    check(p.returncode == 0 and wav_frames(piped)[1] == wav_frames(os.path.join(m, "tone.wav"))[1],
          "sound through both pipes: %r" % p.stderr)
    # Several frames to standard output follow each other, as an image pipe.
    p = subprocess.run([ARGS.rixconv, os.path.join(m, "frame*.bmp"), "-f", "bmp", "-o", "-"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=WORK, timeout=60)
    check(p.returncode == 0 and len(p.stdout) == 3 * os.path.getsize(ref) and p.stdout.count(b"BM") >= 3,
          "three frames on standard output: %d bytes %r" % (len(p.stdout), p.stderr))
    with open(frame, "rb") as f:
        rc, out, err = rixconv("--info", "--json", "-", stdin=f)
    check(rc == 0 and json.loads(out)[0]["filename"] == "-", "--info of standard input: %r" % out)
    rc, out, err = rixconv(frame, "-o", "-")
    check(rc == 64 and "-f FORMAT" in err, "standard output needs a format: %r" % err)


def case_sizes():
    """-s keeps the aspect when a side is left out; --fit, --pad and --crop."""
    m = media(frames=2, size="64x48")
    o = out_dir()
    frame = os.path.join(m, "frame0001.bmp")
    src = read_bmp(frame)
    table = [(["-s", "32x"], (32, 24)), (["-s", "x12"], (16, 12)), (["-s", "50%"], (32, 24)),
             (["-s", "40x40"], (40, 40)), (["--fit", "100x100"], (100, 75)), (["--fit", "32x100"], (32, 24)),
             (["--pad", "100x100"], (100, 100)), (["--crop", "20x10+5+6"], (20, 10)),
             (["--crop", "20x10+5+6", "-s", "40x"], (40, 20)), (["--crop", "100x100+60+40"], (4, 8))]
    for k, (args, size) in enumerate(table):
        out = os.path.join(o, "s%d.bmp" % k)
        rc, _, err = rixconv(frame, *args, "-o", out)
        b = read_bmp(out) if rc == 0 else (0, 0)
        check(rc == 0 and b[:2] == size, "%s gives %s, not %s: %r" % (args, b[:2], size, err))
    # The cut holds the source's pixels; the pad's bars have their colour.
    cut = read_bmp(os.path.join(o, "s7.bmp"))
    check(all(rgb_at(cut, x, y) == rgb_at(src, x + 5, y + 6) for x in range(20) for y in range(10)),
          "--crop cuts the rectangle at 5,6")
    rc, _, err = rixconv(frame, "--pad", "64x64:#ff0000", "-o", os.path.join(o, "pad.bmp"))
    pad = read_bmp(os.path.join(o, "pad.bmp"))
    check(rc == 0 and rgb_at(pad, 32, 2) == (255, 0, 0) and rgb_at(pad, 32, 61) == (255, 0, 0),
          "red bars above and below")
    check(rgb_at(pad, 2, 32 - 24 + 2) == rgb_at(src, 2, 2), "the picture sits between the bars")
    # Every frame of a sequence gets the same box.
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "--pad", "50x50", "-o", os.path.join(o, "v%02d.bmp"))
    check(rc == 0 and [read_bmp(os.path.join(o, "v%02d.bmp" % i))[:2] for i in (1, 2)] == [(50, 50)] * 2,
          "--pad on every frame")
    for args in (["-s", "0x"], ["-s", "x"], ["-s", "5000x"], ["-s", "0%"], ["--fit", "100x"], ["--crop", "10x10+1"],
                 ["--pad", "10x10:nocolour"], ["-s", "10x10", "--fit", "20x20"], ["--fit", "9x9", "--pad", "9x9"]):
        rc, _, err = rixconv(frame, *args, "-o", os.path.join(o, "bad.bmp"))
        check(rc == 64, "%s is refused: %d %r" % (args, rc, err))


def case_image_functions():
    """The library's image functions as options, applied to every frame."""
    m = media(frames=3, size="64x48")
    o = out_dir()
    frames = os.path.join(m, "frame*.bmp")
    src = [read_bmp(os.path.join(m, "frame%04d.bmp" % i)) for i in (1, 2, 3)]

    runs = []

    def converted(*args):
        runs.append(args)
        d = out_dir("f%d" % len(runs))
        rc, _, err = rixconv(frames, *args, "-o", os.path.join(d, "x%02d.bmp"))
        check(rc == 0, "%s: exit %d %r" % (args, rc, err))
        return [read_bmp(os.path.join(d, "x%02d.bmp" % i)) for i in (1, 2, 3)] if rc == 0 else []

    same = converted("--gamma", "1")
    check([b[3] for b in same] == [b[3] for b in src], "--gamma 1 changes nothing")
    for b, s in zip(converted("--brightness", "100,0,0"), src):
        check(all(rgb_at(b, x, 44)[0] == 255 and rgb_at(b, x, 44)[1:] == rgb_at(s, x, 44)[1:] for x in range(0, 64, 7)),
              "--brightness 100,0,0 makes every red level 255")
    for b in converted("--border", "2,3:red"):
        check(b[:2] == (68, 54) and rgb_at(b, 0, 0) == (255, 0, 0) and rgb_at(b, 67, 53) == (255, 0, 0),
              "--border 2,3:red on every frame")
    for b in converted("--edges"):
        # The flat middle of a colour bar has no edge.
        check(rgb_at(b, 20, 20) == (0, 0, 0), "--edges blackens flat areas")
    for b, s in zip(converted("--blur", "--sharpen", "--emboss"), src):
        check(rgb_at(b, 20, 20) == rgb_at(s, 20, 20), "the filters leave flat areas alone")
    for b in converted("--deinterlace", "top,copy"):
        check(all(b[3][y] == b[3][y - 1] for y in range(1, 48, 2)), "--deinterlace top,copy repeats the even rows")
    contrast = converted("--contrast", "-100")
    check(contrast and rgb_at(contrast[0], 20, 20) == (128, 128, 128), "--contrast -100 is grey")
    balance = converted("--white-balance", "255,255,128")
    # On the grey ramp: blue doubled, everything darkened by (3 x 255 - 255 - 255 - 128) / 9.
    grey = rgb_at(src[0], 20, 44)[2]
    check(balance and abs(rgb_at(balance[0], 20, 44)[2] - min(255, 2 * grey - 14)) <= 2 and
          rgb_at(balance[0], 20, 44)[0] < grey, "--white-balance 255,255,128 raises blue and darkens")
    # In the order given: the border is sharpened after, blurred before.
    check(len(converted("--gamma", "1.2,1,0.8", "--border", "1", "--sharpen")) == 3, "several functions at once")
    for args in (["--gamma", "0"], ["--gamma", "1,2"], ["--brightness", "101"], ["--white-balance", "10"],
                 ["--deinterlace", "middle"], ["--border", "1,2,3"], ["--border", "-1"], ["--contrast", "x"]):
        rc, _, err = rixconv(frames, *args, "-o", os.path.join(o, "bad.bmp"))
        check(rc == 64, "%s is refused: %d %r" % (args, rc, err))


def case_caption():
    """--text draws a caption on every frame where --text-pos puts it, with its outline or shadow."""
    m = media(frames=3, size="160x120")
    frames = os.path.join(m, "frame*.bmp")
    src = [read_bmp(os.path.join(m, "frame%04d.bmp" % i)) for i in (1, 2, 3)]

    def changed(args, name):
        d = out_dir(name)
        rc, _, err = rixconv(frames, *args, "-o", os.path.join(d, "c%02d.bmp"))
        check(rc == 0, "%s: exit %d %r" % (args, rc, err))
        if rc != 0:
            return []
        out = [read_bmp(os.path.join(d, "c%02d.bmp" % i)) for i in (1, 2, 3)]
        return [{(x, y): rgb_at(b, x, y) for y in range(120) for x in range(160) if rgb_at(b, x, y) != rgb_at(s, x, y)}
                for b, s in zip(out, src)]

    # At 10,10 with an outline: only white letters and their black outline change, right of and below the corner.
    for diff in changed(["--text", "RIX", "--outline", "--text-pos", "10,10"], "xy"):
        colours = set(diff.values())
        check(colours <= {(255, 255, 255), (0, 0, 0)} and (255, 255, 255) in colours, "white text, black outline: %r"
              % (colours,))
        check(diff and min(x for x, _ in diff) >= 10 and min(y for _, y in diff) >= 10, "the caption starts at 10,10")
        check(max(x for x, _ in diff) < 80 and max(y for _, y in diff) < 60, "a caption of 24 points")
    # At the bottom, centred, in yellow with a blue shadow.
    for diff in changed(["--text", "Caption", "--shadow", "--text-color", "yellow:blue", "--font-size", "12"], "bottom"):
        check(set(diff.values()) <= {(255, 255, 0), (0, 0, 255)} and (0, 0, 255) in diff.values(), "yellow and blue")
        xs = [x for x, _ in diff]
        check(diff and min(y for _, y in diff) > 80 and max(y for _, y in diff) < 112, "8 pixels above the bottom")
        check(diff and abs((min(xs) + max(xs)) / 2 - 80) <= 4, "centred")
    # A negative position counts from the right and bottom edges.
    for diff in changed(["--text", "x", "--text-pos", "-4,-4"], "corner"):
        check(diff and max(x for x, _ in diff) <= 156 and max(y for _, y in diff) <= 116 and
              min(x for x, _ in diff) > 120, "the bottom-right corner")
    for args in (["--font", "Arial"], ["--text", "a", "--shadow", "--outline"], ["--text", ""],
                 ["--text", "a", "--text-pos", "middle"], ["--text", "a", "--text-pos", "1,2,3"],
                 ["--text", "a", "--font-size", "0"], ["--text", "a", "--text-color", "mauve"],
                 ["--outline"]):
        rc, _, err = rixconv(frames, *args, "-o", os.path.join(out_dir(), "bad.bmp"))
        check(rc == 64, "%s is refused: %d %r" % (args, rc, err))


def case_each():
    """--each converts every input to its own output, named by %n."""
    m = media(frames=4, size="64x48", seconds=1)
    small = os.path.join(WORK, "small")
    os.makedirs(small)
    rc, _, err = rixconv("--each", os.path.join(m, "frame*.bmp"), "-s", "50%", "-o", os.path.join(small, "%n.bmp"))
    check(rc == 0 and sorted(os.listdir(small)) == ["frame%04d.bmp" % i for i in range(1, 5)], "%r" % err)
    check(all(read_bmp(os.path.join(small, f))[:2] == (32, 24) for f in os.listdir(small)), "each one at half size")
    check(read_bmp(os.path.join(small, "frame0003.bmp"))[3] != read_bmp(os.path.join(small, "frame0001.bmp"))[3],
          "each output holds its own input")
    rc, _, err = rixconv("--each", os.path.join(m, "frame*.bmp"), "-o", os.path.join(small, "%n.bmp"))
    check(rc == 1 and err.count("exists (use -y to overwrite)") == 4, "existing outputs are kept: %r" % err)
    rc, _, err = rixconv("-n", "--each", os.path.join(m, "frame*.bmp"), os.path.join(m, "tone.wav"), "-o",
                         os.path.join(small, "%n.wav"))
    check(rc == 66 and "tone.wav" not in err, "--each goes on after an input that fails: %r" % err)
    check(os.path.exists(os.path.join(small, "tone.wav")), "the sound input has its output")
    rc, _, err = rixconv("--each", os.path.join(m, "frame*.bmp"), "-o", os.path.join(small, "x.bmp"))
    check(rc == 64 and "%n" in err, "--each needs %%n: %r" % err)
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-o", os.path.join(small, "%n.bmp"))
    check(rc == 64, "%%n needs --each")


def case_progress_fd():
    """--progress-fd writes key=value blocks; the last ends with progress=end."""
    m = media(frames=6, size="32x24")
    o = out_dir()
    r, w = os.pipe()
    p = subprocess.Popen([ARGS.rixconv, os.path.join(m, "frame*.bmp"), "--progress-fd", str(w), "-o",
                          os.path.join(o, "p%02d.bmp")], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, pass_fds=(w,), cwd=WORK)
    os.close(w)
    data = b""
    while True:
        chunk = os.read(r, 4096)
        if not chunk:
            break
        data += chunk
    os.close(r)
    out, err = p.communicate(timeout=60)
    check(p.returncode == 0 and err == b"", "exit %d %r" % (p.returncode, err))
    blocks, block = [], {}
    for line in data.decode().splitlines():
        key, _, value = line.partition("=")
        block[key] = value
        if key == "progress":
            blocks.append(block)
            block = {}
    check(blocks and all(b["progress"] == "continue" for b in blocks[:-1]) and blocks[-1]["progress"] == "end",
          "blocks end with progress=continue, the last with progress=end: %r" % data)
    last = blocks[-1] if blocks else {}
    check(last.get("frame") == "6" and last.get("total_frames") == "6" and last.get("result") == "done",
          "the last block counts every frame: %s" % last)
    check(int(last.get("out_size", 0)) == sum(os.path.getsize(os.path.join(o, f)) for f in os.listdir(o)),
          "out_size is the bytes written")
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "--progress-fd", "97", "-o", os.path.join(o, "q.bmp"))
    check(rc == 64 and "--progress-fd" in err, "a closed descriptor is refused")


def case_summary():
    """The summary line, -q and -v."""
    m = media(frames=5, size="32x24", seconds=1)
    o = out_dir()
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "--progress", "-o", os.path.join(o, "a%02d.bmp"))
    check(rc == 0 and re.search(r"\nrixconv: done: 5 frames, in \d+\.\d\d s \(\d+\.\d fps\), [\d.]+ KiB written\n$",
                                err), "the summary: %r" % err)
    rc, _, err = rixconv(os.path.join(m, "tone.wav"), "--progress", "-o", os.path.join(o, "t.wav"))
    check(re.search(r"rixconv: done: 1\.00 s of sound, in", err), "the summary of sound: %r" % err)
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-v", "-o", os.path.join(o, "b%02d.bmp"))
    check(rc == 0 and "5 input files, 5 frames" in err and "BMP, 32 x 24, 24 bits per pixel" in err and
          "rixconv: done: 5 frames" in err and "\r" not in err, "-v on a pipe: %r" % err)
    rc, _, err = rixconv(os.path.join(m, "frame*.bmp"), "-q", "--progress", "-o", os.path.join(o, "c.bmp"))
    check(rc == 0 and err == "", "-q silences everything: %r" % err)
    rc, _, err = rixconv("-q", "-v", os.path.join(m, "frame0001.bmp"), "-o", os.path.join(o, "d.bmp"))
    check(rc == 64, "-q and -v exclude each other")


def case_palette_interrupt():
    """Ctrl-C in the palette pass says that nothing was written yet."""
    m = media(frames=10, size="320x240", seconds=1)
    o = out_dir()
    args = [ARGS.rixconv] + [os.path.join(m, "frame*.bmp")] * 60 + [
        "--bpp", "8", "--progress", "-o", os.path.join(o, "x0001.bmp")]
    sent, rc, err = interrupt_at(args, "palette", 5)
    check(sent, "the palette pass was interrupted: %r" % err[-300:])
    check(rc == 130 and "interrupted during the palette pass; nothing was written yet" in err, "%d %r"
          % (rc, err[-300:]))
    check(os.listdir(o) == [], "nothing was written: %s" % os.listdir(o))


def case_manual():
    """The manual page and the bash completion follow every option of --help."""
    rc, out, err = rixconv("--help")
    options = sorted(set(re.findall(r"^ {2,6}(?:-\w, )?(--[a-z-]+)", out, re.M)))
    check(len(options) >= 45, "the options of --help: %s" % options)
    page = open(ARGS.manual).read()
    for opt in options:
        check("\\fB\\-\\-%s\\fR" % opt[2:].replace("-", "\\-") in page, "the manual page has %s" % opt)
    check(page.startswith(".TH RIXCONV 1") and ".SH EXIT STATUS" in page, "the manual page's sections")
    if shutil.which("groff"):
        p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", ARGS.manual], stderr=subprocess.PIPE)
        check(p.returncode == 0 and p.stderr == b"", "groff reads the page without warnings: %r" % p.stderr)
    script = ARGS.completion

    def complete(*words):
        line = " ".join(words)
        cmd = ('source %s; COMP_WORDS=(%s); COMP_CWORD=%d; _rixconv; printf "%%s\\n" "${COMPREPLY[@]}"'
               % (script, " ".join("'%s'" % w for w in words), len(words) - 1))
        p = subprocess.run(["bash", "-c", cmd], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=WORK)
        check(p.returncode == 0, "completion of %r: %r" % (line, p.stderr))
        return p.stdout.decode().split()

    check(set(options) <= set(complete("rixconv", "--")), "every option completes")
    check(complete("rixconv", "--dither", "") == ["none", "lite", "heavy"], "--dither values")
    check("bmp" in complete("rixconv", "-f", "b") and "BMP" in complete("rixconv", "-f", "B"), "formats for -f")
    open(os.path.join(WORK, "clip.bmp"), "w").close()
    check(complete("rixconv", "-o", "cl") == ["clip.bmp"], "file names after -o")


def start_xvfb():
    """A virtual display of its own: (process, name), or (None, None)."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        return None, None
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    # The display's number, written once it takes connections.
    number = b""
    deadline = time.time() + 10
    while not number.endswith(b"\n") and time.time() < deadline:
        ready, _, _ = select.select([r], [], [], 0.5)
        if ready:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
    os.close(r)
    if not number.strip():
        x.kill()
        x.wait()
        return None, None
    return x, ":" + number.decode().strip()


def case_dialog():
    """rixconv --dialog opens the library's output settings dialog before it
    converts: Enter converts, Escape ends without writing, no display is a
    clear refusal.  The library itself needs no window system: it names no
    FLTK or X11 library, and a conversion without the dialog loads none."""
    m = media(frames=2, seconds=1)
    o = out_dir()
    frames = os.path.join(m, "frame*.bmp")
    if ARGS.library:
        p = subprocess.run(["readelf", "-d", ARGS.library], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        check(p.returncode == 0 and b"libfltk" not in p.stdout and b"libX11" not in p.stdout,
              "the library needs no window system")
        env = dict(os.environ, LD_DEBUG="libs")
        p = subprocess.run([str(ARGS.rixconv), frames, "-o", os.path.join(o, "plain0001.bmp")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=WORK, timeout=120)
        check(p.returncode == 0 and b"libfltk" not in p.stderr, "a conversion loads no window system")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    p = subprocess.run([str(ARGS.rixconv), frames, "--dialog", "-o", os.path.join(o, "none0001.bmp")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=WORK, timeout=60)
    check(p.returncode == 69 and b"needs a display" in p.stderr, "--dialog without a display: %d %r" %
          (p.returncode, p.stderr))
    check(not os.path.exists(os.path.join(o, "none0001.bmp")), "nothing written without a display")
    x, display = start_xvfb()
    if not x:
        print("Xvfb or xdotool is missing: the dialog itself is not shown")
        return
    try:
        env = dict(os.environ, DISPLAY=display)
        for key, want_rc, name in (("Return", 0, "yes"), ("Escape", 2, "no")):
            out = os.path.join(o, name + "0001.bmp")
            conv = subprocess.Popen([str(ARGS.rixconv), frames, "--dialog", "-o", out], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env, cwd=WORK)
            found = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    "^rixconv: output settings$"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env)
            window = found.stdout.decode().split()
            if check(window, "the dialog appears on the display"):
                subprocess.run(["xdotool", "key", "--window", window[0], key], env=env, stderr=subprocess.DEVNULL)
            try:
                _, err = conv.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                conv.kill()
                _, err = conv.communicate()
            check(conv.returncode == want_rc, "%s in the dialog: exit %d %r" % (key, conv.returncode, err))
            check(os.path.exists(out) == (want_rc == 0), "%s: output %s" % (key, "written" if want_rc == 0 else
                                                                           "not written"))
    finally:
        x.terminate()
        x.wait()


def case_packages():
    """cpack makes the library, -dev and rixconv Debian packages with their
    dependencies; they install into a scratch root and run."""
    rc, out, err = run(ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"),
                       "-B", WORK, timeout=300)
    check(rc == 0, "cpack exit %d: %s %s" % (rc, out, err))
    debs = sorted(f for f in os.listdir(WORK) if f.endswith(".deb"))
    want = {"librix-2.4.2": ["./usr/lib/librix-2.4.2.so", "./usr/lib/librix-dialogs-2.4.2.so"],
            "librix-dev": ["./usr/include/rix.h", "./usr/lib/pkgconfig/rix.pc", "./usr/lib/cmake/Rix/RixConfig.cmake"],
            "rixconv": ["./usr/bin/rixconv", "./usr/share/man/man1/rixconv.1",
                        "./usr/share/bash-completion/completions/rixconv"]}
    found = {}
    for deb in debs:
        path = os.path.join(WORK, deb)
        rc, fields, _ = run("dpkg-deb", "-f", path, "Package", "Depends")
        info = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
        rc, listing, _ = run("dpkg-deb", "-c", path)
        files = [line.split()[-1] for line in listing.splitlines()]
        found[info.get("Package")] = (info.get("Depends", ""), files, path)
    check(sorted(found) == sorted(want), "the three packages: %s" % debs)
    for name, files in want.items():
        depends, listed, _ = found.get(name, ("", [], ""))
        for f in files:
            check(f in listed, "%s holds %s" % (name, f))
    check("libavcodec" in found.get("librix-2.4.2", ("",))[0], "the library depends on FFmpeg's libraries")
    check("librix-2.4.2 (= 2.4.2)" in found.get("rixconv", ("",))[0], "rixconv depends on its library")
    check("librix-2.4.2 (= 2.4.2)" in found.get("librix-dev", ("",))[0], "-dev depends on the library")
    root = os.path.join(WORK, "root")
    for _, _, path in found.values():
        run("dpkg-deb", "-x", path, root)
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    p = subprocess.run([os.path.join(root, "usr", "bin", "rixconv"), "--formats"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=60)
    check(p.returncode == 0 and b"Write table" in p.stdout, "the packaged rixconv runs: %r" % p.stderr)
    if shutil.which("apt-get") and len(found) == 3:
        rc, out, err = run("apt-get", "install", "-s", "-q", *[path for _, _, path in found.values()])
        check(rc == 0 and out.count("Inst ") >= 3, "apt would install the three packages: %s %s" % (out[-500:], err))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    global ARGS, WORK
    ap = argparse.ArgumentParser()
    ap.add_argument("--rixconv", required=True)
    ap.add_argument("--gen-media", required=True)
    ap.add_argument("--library")
    ap.add_argument("--convert-list")
    ap.add_argument("--draw-frames")
    ap.add_argument("--work", required=True)
    ap.add_argument("--cmake")
    ap.add_argument("--build-dir")
    ap.add_argument("--cpack")
    ap.add_argument("--manual")
    ap.add_argument("--completion")
    ap.add_argument("case", choices=sorted(CASES))
    ARGS = ap.parse_args()
    WORK = os.path.join(os.path.abspath(ARGS.work), ARGS.case)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    CASES[ARGS.case]()
    if FAILURES:
        print("%d check(s) failed in %s" % (len(FAILURES), ARGS.case))
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    print("%s: all checks passed" % ARGS.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
