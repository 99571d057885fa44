"""RIX media conversion from Python: a ctypes binding of the flat C interface
of librix-2.4.2.so (no compiled extension).

    import rix
    info = rix.file_info("tone.wav")            # what the library reads of a file
    with rix.open("frame0001.bmp", sequence=True) as movie:
        for frame in movie:                       # frames as bytes, or NumPy arrays
            pixels = frame.to_numpy()
    rix.convert(["a.bmp", "b.bmp"], "out0001.bmp", size=(320, 240), progress=print)

Failures raise RixError with the library's status, category, detail and
message.
"""
import ctypes
import errno
import os
from dataclasses import dataclass

from . import _lib
from ._lib import (FF_AUDIO, FF_MOVIE, FF_SOUND, FF_STILL, FF_VIDEO, RS_IDLE, RS_PALETTE, RS_PREPARING, RS_SAVING,
                   ST_ABORTED, ST_BADOUTPUT, ST_ERROR, ST_EXCEPTION, ST_OK)

__version__ = "2.4.2"
__all__ = ["RixError", "FileInfo", "FormatRow", "Frame", "MediaFile", "file_info", "formats", "open", "convert",
           "ST_OK", "ST_BADOUTPUT", "ST_ABORTED", "ST_EXCEPTION", "ST_ERROR", "RS_IDLE", "RS_PREPARING",
           "RS_PALETTE", "RS_SAVING", "FF_STILL", "FF_MOVIE", "FF_SOUND", "FF_VIDEO", "FF_AUDIO"]

_LIB = _lib.LIB


class RixError(Exception):
    """A call that failed: the status of the call and the library's message."""

    def __init__(self, status, category, detail, message, name=None):
        self.status, self.category, self.detail, self.message, self.name = status, category, detail, message, name
        super().__init__("%s: %s" % (name, message) if name else message)

    @classmethod
    def last(cls, name=None):
        return cls(*_lib.last_error(), name=name)


def _check(name=None):
    status = _lib.last_error()
    if status[0] != ST_OK:
        raise RixError(*status, name=name)


@dataclass(frozen=True)
class FileInfo:
    """What RixGetFileInfo reports of a file."""
    name: str
    format_name: str
    file_size: float
    has_video: bool
    video_readable: bool
    video_codec: str
    frame_count: int
    duration: float
    video_bytes: float
    frame_rate: float
    width: int
    height: int
    bytes_per_pixel: int
    bits_per_pixel: int
    has_audio: bool
    audio_readable: bool
    audio_codec: str
    sample_count: int
    sound_duration: float
    sound_bytes: float
    sample_rate: float
    channels: int
    bits_per_sample: int
    block_align: int


def file_info(name, sequence=False):
    """The library's description of a file; with sequence a numbered still
    image describes its whole sequence.  FileNotFoundError for a missing
    file, RixError for one the library cannot read."""
    if not os.path.exists(name):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), str(name))
    rec = _lib.FileInfoRec()
    _LIB.RixGetFileInfo(_lib.encode(name), ctypes.byref(rec), _lib.TRUE if sequence else _lib.FALSE)
    _check(name)
    if not rec.HasVideo and not rec.HasAudio:
        raise RixError(ST_ERROR, 0, 0, "not an image, movie or sound file that the library can read", name=name)
    text = lambda raw: raw.decode("latin-1")  # noqa: E731
    return FileInfo(
        _lib.decode(rec.Name), text(rec.FormatName), rec.FileSize, bool(rec.HasVideo), bool(rec.VideoReadable),
        text(rec.VideoCodec), rec.FrameCount, rec.Duration, rec.VideoBytes, rec.FrameRate, rec.Width, rec.Height,
        rec.BytesPerPixel, rec.BitsPerPixel, bool(rec.HasAudio), bool(rec.AudioReadable), text(rec.AudioCodec),
        rec.SampleCount, rec.SndDuration, rec.SndBytes, rec.SampleRate, rec.Channels, rec.BitsPerSample,
        rec.BlockAlign)


@dataclass(frozen=True)
class FormatRow:
    """One row of the library's read or write table (RixGetFormatRow)."""
    id: int
    flags: int
    can_read: bool
    can_write: bool
    extensions: tuple
    short_name: str
    long_name: str
    full_name: str


def formats(side="read"):
    """The read table ("read") or the write table ("write"), in the library's order."""
    code = {"read": 1, "write": 2}[side]
    rows = []
    rec = _lib.FormatRowRec()
    while _LIB.RixGetFormatRow(code, len(rows), ctypes.byref(rec)):
        ext = rec.Ext.decode("latin-1")
        rows.append(FormatRow(rec.FileFmtID, rec.Flags, bool(rec.CanRead), bool(rec.CanWrite),
                              tuple(e for e in ext.split(".") if e), rec.ShortName.decode("latin-1"),
                              rec.LongName.decode("latin-1"), rec.FullName.decode("latin-1")))
    return rows


class Frame:
    """One decoded frame: width x height pixels of bpp bits, rows top first.

    data holds the pixels as the library keeps them: 8 bits index the palette
    (256 entries of blue, green, red), 15 and 16 bits are little-endian
    5-5-5 and 5-6-5 words, 24 bits blue, green, red, 32 bits blue, green,
    red and a fourth byte."""

    def __init__(self, width, height, bpp, data, palette):
        self.width, self.height, self.bpp, self.data, self.palette = width, height, bpp, data, palette

    def to_numpy(self):
        """The frame as a height x width x 3 array of red, green, blue (uint8);
        needs NumPy."""
        import numpy as np
        h, w = self.height, self.width
        raw = np.frombuffer(self.data, dtype=np.uint8)
        if self.bpp == 8:
            palette = np.frombuffer(self.palette, dtype=np.uint8).reshape(256, 3)[:, ::-1]
            return palette[raw.reshape(h, w)]
        if self.bpp in (15, 16):
            v = raw.view("<u2").reshape(h, w).astype(np.uint16)
            if self.bpp == 15:
                r, g, b = (v >> 10) & 31, (v >> 5) & 31, v & 31
                return (np.stack([r, g, b], axis=-1) << 3).astype(np.uint8)
            r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
            return np.stack([r << 3, g << 2, b << 3], axis=-1).astype(np.uint8)
        step = 3 if self.bpp == 24 else 4
        return raw.reshape(h, w, step)[:, :, 2::-1].copy()


class MediaFile:
    """A file opened for reading frames (RixFileOpen); use it with `with`."""

    def __init__(self, name, sequence=False):
        self.name = name
        self.info = file_info(name, sequence)
        self._handle = _LIB.RixFileOpen(_lib.encode(name), _lib.TRUE if sequence else _lib.FALSE)
        if not self._handle:
            status = _lib.last_error()
            raise RixError(*status, name=name) if status[0] else RixError(
                ST_ERROR, 0, 0, "the library cannot read images or sound from it", name=name)
        self._img = _LIB.RixImgAlloc()

    @property
    def frame_count(self):
        return self.info.frame_count if self.info.has_video else 0

    def read_frame(self, index):
        """Frame index (0-based)."""
        if self._handle is None:
            raise ValueError("the file is closed")
        if not 0 <= index < self.frame_count:
            raise IndexError("frame %d of %d" % (index, self.frame_count))
        _LIB.RixImgLoad(self._img, self._handle, index)
        _check(self.name)
        img = self._img.contents
        data = ctypes.create_string_buffer(img.Width * img.Height * img.BytesPP)
        palette = ctypes.create_string_buffer(768)
        _LIB.RixImgGetPixels(self._img, data, palette)
        _check(self.name)
        return Frame(img.Width, img.Height, img.Bpp, data.raw, palette.raw)

    def __iter__(self):
        for i in range(self.frame_count):
            yield self.read_frame(i)

    def __len__(self):
        return self.frame_count

    def close(self):
        if self._handle is not None:
            _LIB.RixFileClose(self._handle)
            _LIB.RixImgFree(self._img)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


def open(name, sequence=False):  # noqa: A001 - the name a reader of files expects
    """Opens a file (or with sequence a numbered sequence) to read its frames."""
    return MediaFile(name, sequence)


def convert(inputs, output, *, audio=None, audio_output=None, size=None, bpp=None, dither=None, fps=None,
            audio_format=None, progress=None):
    """Converts a list of files into output: every input is one block of the
    video source, every file of audio one block of the sound track (the
    inputs themselves when audio is None and the output holds sound).

    progress(state, frames_done, samples_done, seconds_left) is called as the
    library reports; returning True aborts the conversion, which then keeps
    what was written and returns ST_ABORTED.  Other failures raise RixError;
    a source that fails names itself in the error."""
    inputs = [_lib.encode(n) for n in inputs]
    audio_files = [_lib.encode(n) for n in audio] if audio is not None else None
    out = _lib.encode(output)
    sound_format = _LIB.RixGetFileFmtID(out)
    rows = {r.id: r for r in formats("write")}
    sound_only = sound_format in rows and bool(rows[sound_format].flags & FF_SOUND)
    rec = _LIB.RixAlloc()
    if not rec:
        raise RixError.last("RixAlloc")
    state = {"aborted": False, "failed": None, "raised": None, "totals": (0, 0)}

    video_names = [] if sound_only else inputs
    sound_names = audio_files if audio_files is not None else (inputs if sound_only else [])

    def name_block(names, block):
        if 0 <= block < len(names):
            _LIB.RixSrcSetFile(rec, names[block])
        else:
            _LIB.RixSrcFinished(rec)

    @_lib.VideoSource
    def on_video(_rec, block):
        name_block(video_names, block)

    @_lib.AudioSource
    def on_audio(_rec, block):
        name_block(sound_names, block)

    @_lib.Progress
    def on_progress(_rec, st, frames, samples):
        # The prediction follows the reports: asked once per report.
        left = _LIB.RixGetRemainingTime(rec, state["totals"][0], state["totals"][1])
        if progress is None or state["aborted"]:
            return
        try:
            stop = progress(st, frames, samples, left)
        except BaseException as e:  # raised again once the library has stopped
            state["raised"], stop = e, True
        if stop:
            state["aborted"] = True
            _LIB.RixAbort(rec)

    @_lib.ErrorCallback
    def on_error(_rec, path, answer):
        if state["failed"] is None:
            state["failed"] = RixError(*_lib.last_error(), name=_lib.decode(path or b""))
        answer[0] = 2  # stop, keeping what was written

    try:
        totals = [0, 0]
        for n in video_names:
            try:
                totals[0] += file_info(n).frame_count
            except RixError:
                pass
        for n in sound_names:
            try:
                totals[1] += file_info(n).sample_count
            except RixError:
                pass
        state["totals"] = tuple(totals)
        aout = _lib.encode(audio_output) if audio_output else (out if sound_names else b"")
        _LIB.RixSetOutputFile(rec, b"" if sound_only else out, aout)
        # Without a size every frame keeps its own.
        if size is not None:
            _LIB.RixSetResolution(rec, int(size[0]), int(size[1]))
        if bpp is not None:
            _LIB.RixSetBpp(rec, int(bpp))
        if dither is not None:
            _LIB.RixSetDithering(rec, {"none": 0, "lite": 1, "heavy": 2}.get(dither, dither))
        if fps is not None:
            _LIB.RixSetFrameRate(rec, float(fps))
        if audio_format is not None:
            _LIB.RixSetAudioFormat(rec, *[int(v) for v in audio_format])
        if video_names:
            _LIB.RixAssignVideoSource(rec, on_video)
        if sound_names:
            _LIB.RixAssignAudioSource(rec, on_audio)
        _LIB.RixAssignProgress(rec, on_progress)
        _LIB.RixAssignError(rec, on_error)
        status = _LIB.RixConvert(rec)
        if state["raised"] is not None:
            raise state["raised"]
        if state["failed"] is not None:
            raise state["failed"]
        if status == ST_ABORTED or (state["aborted"] and status == ST_OK):
            return ST_ABORTED
        if status != ST_OK:
            raise RixError.last(output)
        return status
    finally:
        _LIB.RixFree(rec)
