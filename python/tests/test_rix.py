"""Tests of the Python package against the library (RIX_LIBRARY names it).

The test media are written here: BMP frames with struct, a tone with wave.
"""
import os
import shutil
import struct
import subprocess
import sys
import wave

import pytest

import rix

W, H = 24, 16


def pixel(frame, x, y):
    """The test picture: red grows along x, green along y, blue with the frame."""
    return (x * 10) % 256, (y * 15) % 256, (frame * 60 + 20) % 256


def write_bmp(path, frame):
    stride = (W * 3 + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        row = b"".join(bytes(pixel(frame, x, y)[::-1]) for x in range(W))
        rows.append(row + b"\0" * (stride - len(row)))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def write_tone(path, rate=22050, seconds=0.5, channels=1):
    n = int(rate * seconds)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", (i * 97) % 20000 - 10000) * channels for i in range(n)))
    return n


@pytest.fixture
def media(tmp_path):
    for k in range(3):
        write_bmp(tmp_path / ("frame%04d.bmp" % (k + 1)), k)
    write_tone(tmp_path / "tone.wav")
    return tmp_path


def expected_rgb(frame):
    return [[pixel(frame, x, y) for x in range(W)] for y in range(H)]


def test_formats_come_from_the_library():
    read = {r.short_name: r for r in rix.formats("read")}
    write = {r.short_name: r for r in rix.formats("write")}
    assert read["BMP"].can_read and "bmp" in read["BMP"].extensions
    assert write["WAV"].can_write and write["WAV"].flags & rix.FF_SOUND
    assert write["BMP"].full_name == "BMP/DIB, Windows Device Independent Bitmap"


def test_file_info(media):
    info = rix.file_info(media / "frame0001.bmp")
    assert (info.width, info.height, info.bits_per_pixel, info.frame_count) == (W, H, 24, 1)
    assert info.has_video and not info.has_audio and info.format_name.startswith("BMP")
    assert rix.file_info(media / "frame0001.bmp", sequence=True).frame_count == 3
    tone = rix.file_info(media / "tone.wav")
    assert (tone.sample_rate, tone.channels, tone.bits_per_sample, tone.sample_count) == (22050, 1, 16, 11025)
    assert tone.audio_codec == "(#1) PCM, uncompressed"


def test_file_info_of_missing_and_unreadable_files(media):
    with pytest.raises(FileNotFoundError):
        rix.file_info(media / "missing.bmp")
    text = media / "notes.bmp"
    text.write_text("not an image")
    with pytest.raises(rix.RixError):
        rix.file_info(text)


def test_frames_as_bytes(media):
    with rix.open(media / "frame0001.bmp", sequence=True) as movie:
        assert len(movie) == 3
        frames = list(movie)
    for k, frame in enumerate(frames):
        assert (frame.width, frame.height, frame.bpp) == (W, H, 24)
        row = frame.data[:W * 3]
        assert [tuple(row[3 * x:3 * x + 3][::-1]) for x in range(W)] == expected_rgb(k)[0]
    with rix.open(media / "frame0002.bmp") as one:
        with pytest.raises(IndexError):
            one.read_frame(1)


def test_frames_as_numpy(media):
    np = pytest.importorskip("numpy")
    with rix.open(media / "frame0001.bmp", sequence=True) as movie:
        for k in range(3):
            array = movie.read_frame(k).to_numpy()
            assert array.shape == (H, W, 3) and array.dtype == np.uint8
            assert (array == np.array(expected_rgb(k), dtype=np.uint8)).all()


def test_convert_with_progress(media, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    reports = []
    names = [media / ("frame%04d.bmp" % i) for i in (1, 2, 3)]

    def progress(state, frames, samples, left):
        reports.append((state, frames))

    assert rix.convert(names, out / "c0001.bmp", bpp=24, progress=progress) == rix.ST_OK
    assert reports[0] == (rix.RS_PREPARING, 0) and reports[-1][0] == rix.RS_IDLE
    assert (rix.RS_SAVING, 3) in reports
    with rix.open(out / "c0001.bmp", sequence=True) as movie:
        assert [f.data for f in movie] == [rix.open(n).read_frame(0).data for n in names]
    # Half the size, 8 bits: one palette for the three frames.
    assert rix.convert(names, out / "s0001.bmp", size=(12, 8), bpp=8, dither="heavy") == rix.ST_OK
    small = rix.file_info(out / "s0001.bmp", sequence=True)
    assert (small.width, small.height, small.bits_per_pixel, small.frame_count) == (12, 8, 8, 3)


def test_convert_abort(media, tmp_path):
    names = [media / "frame0001.bmp"] * 40

    def progress(state, frames, samples, left):
        return state == rix.RS_SAVING and frames >= 5

    assert rix.convert(names, tmp_path / "a0001.bmp", progress=progress) == rix.ST_ABORTED
    written = [f for f in os.listdir(tmp_path) if f.startswith("a")]
    assert 5 <= len(written) < 40


def test_convert_raises_from_the_callback(media, tmp_path):
    def progress(state, frames, samples, left):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        rix.convert([media / "frame0001.bmp"], tmp_path / "k.bmp", progress=progress)


def test_convert_sound(media, tmp_path):
    out = tmp_path / "t.wav"
    assert rix.convert([media / "tone.wav"], out, audio_format=(11025, 1, 8)) == rix.ST_OK
    with wave.open(str(out)) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (11025, 1, 1)
        assert abs(w.getnframes() - 5512) <= 32


def test_convert_errors(media, tmp_path):
    with pytest.raises(rix.RixError) as e:
        rix.convert([media / "frame0001.bmp"], tmp_path / "x.xyz")
    assert e.value.status == rix.ST_BADOUTPUT and e.value.message == "Invalid output file."
    broken = media / "frame0002.bmp"
    broken.write_bytes(broken.read_bytes()[:300])
    with pytest.raises(rix.RixError) as e:
        rix.convert([media / "frame0001.bmp", broken], tmp_path / "b0001.bmp")
    assert e.value.name == str(broken) and e.value.status == rix.ST_ERROR


def test_pip_installs_the_package(tmp_path):
    """pip install ./python, without the network."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    # Debian's setuptools keeps to the standard library's distutils only when asked.
    env = dict(os.environ, SETUPTOOLS_USE_DISTUTILS="stdlib")
    for python in (sys.executable, shutil.which("python3")):
        if python and subprocess.run([python, "-c", "import pip, setuptools"], capture_output=True,
                                     env=env).returncode == 0:
            break
    else:
        pytest.skip("no interpreter with pip and setuptools")
    # A copy of the sources, as setuptools builds in the source folder.
    copy = tmp_path / "python"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    target = tmp_path / "site"
    p = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index", "--quiet",
                        "--target", str(target), str(copy)], capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stderr
    code = "import rix, sys; sys.exit(0 if rix.__file__.startswith(%r) and rix.formats() else 1)" % str(target)
    env["PYTHONPATH"] = str(target)
    assert subprocess.run([python, "-c", code], env=env, cwd=str(tmp_path)).returncode == 0
