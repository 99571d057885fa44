"""The shared library and the prototypes of the functions of rix.h used here.

The library is found, in this order, at the path in the environment variable
RIX_LIBRARY, by the system's library search (ldconfig, LD_LIBRARY_PATH) under
its name librix-2.4.2.so.
"""
import ctypes
import ctypes.util
import os

LIBRARY_NAME = "librix-2.4.2.so"

NOVALUE = -1357902468
TRUE = -1
FALSE = 0

# Status codes of a call (RixGetLastError).
ST_OK = 0
ST_BADOUTPUT = 1
ST_ABORTED = 2
ST_EXCEPTION = 999
ST_ERROR = 1000

# Record states, as the progress callback receives them.
RS_IDLE = 0
RS_PREPARING = 1
RS_PALETTE = 2
RS_SAVING = 3

# Capability bits of the format tables.
FF_STILL = 1
FF_MOVIE = 2
FF_SOUND = 4
FF_VIDEO = 8
FF_AUDIO = 16

ERROR_TEXT = 1100


class Qimg(ctypes.Structure):
    """An image: rows top to bottom without gaps (natural alignment)."""
    _fields_ = [
        ("Data", ctypes.POINTER(ctypes.c_uint8)),
        ("Size", ctypes.c_int32),
        ("Width", ctypes.c_int32),
        ("Height", ctypes.c_int32),
        ("BytesPP", ctypes.c_int32),
        ("Bpp", ctypes.c_int32),
        ("Palette", ctypes.c_uint8 * 768),
        ("External", ctypes.c_int32),
    ]


class ErrorRec(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Status", ctypes.c_int32), ("Category", ctypes.c_int32), ("Detail", ctypes.c_int32)]


class FileInfoRec(ctypes.Structure):
    """RixFileInfo, 756 bytes."""
    _pack_ = 1
    _fields_ = [
        ("Name", ctypes.c_char * 264),
        ("FormatName", ctypes.c_char * 128),
        ("FileSize", ctypes.c_double),
        ("HasVideo", ctypes.c_int32),
        ("VideoReadable", ctypes.c_int32),
        ("VideoCodec", ctypes.c_char * 128),
        ("FrameCount", ctypes.c_int32),
        ("Duration", ctypes.c_double),
        ("VideoBytes", ctypes.c_double),
        ("FrameRate", ctypes.c_double),
        ("Width", ctypes.c_int32),
        ("Height", ctypes.c_int32),
        ("BytesPerPixel", ctypes.c_int32),
        ("BitsPerPixel", ctypes.c_int32),
        ("HasAudio", ctypes.c_int32),
        ("AudioReadable", ctypes.c_int32),
        ("AudioCodec", ctypes.c_char * 128),
        ("SampleCount", ctypes.c_int32),
        ("SndDuration", ctypes.c_double),
        ("SndBytes", ctypes.c_double),
        ("SampleRate", ctypes.c_double),
        ("Channels", ctypes.c_int32),
        ("BitsPerSample", ctypes.c_int32),
        ("BlockAlign", ctypes.c_int32),
    ]


class FormatRowRec(ctypes.Structure):
    """RixFormatRow, 288 bytes."""
    _pack_ = 1
    _fields_ = [
        ("FileFmtID", ctypes.c_int32),
        ("Flags", ctypes.c_int32),
        ("CanRead", ctypes.c_int32),
        ("CanWrite", ctypes.c_int32),
        ("Ext", ctypes.c_char * 64),
        ("ShortName", ctypes.c_char * 32),
        ("LongName", ctypes.c_char * 64),
        ("FullName", ctypes.c_char * 112),
    ]


assert ctypes.sizeof(FileInfoRec) == 756 and ctypes.sizeof(FormatRowRec) == 288

# The callbacks use the platform's C convention here; the library uses
# stdcall only on 32-bit x86, where ctypes offers no such prototype on Linux.
VideoSource = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)
AudioSource = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)
Progress = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
ErrorCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32))

_P = ctypes.c_void_p
_I = ctypes.c_int32
_D = ctypes.c_double
_S = ctypes.c_char_p

# name: (result, argument types)
_PROTOTYPES = {
    "RixAlloc": (_P, []),
    "RixFree": (None, [_P]),
    "RixConvert": (_I, [_P]),
    "RixAbort": (_I, [_P]),
    "RixSetOutputFile": (None, [_P, _S, _S]),
    "RixSetFrameRate": (None, [_P, _D]),
    "RixSetResolution": (None, [_P, _I, _I]),
    "RixSetBpp": (None, [_P, _I]),
    "RixSetDithering": (None, [_P, _I]),
    "RixSetAudioFormat": (None, [_P, _I, _I, _I]),
    "RixAssignVideoSource": (None, [_P, VideoSource]),
    "RixAssignAudioSource": (None, [_P, AudioSource]),
    "RixAssignProgress": (None, [_P, Progress]),
    "RixAssignError": (None, [_P, ErrorCallback]),
    "RixSrcSetFile": (None, [_P, _S]),
    "RixSrcFinished": (_I, [_P]),
    "RixGetFileFmtID": (_I, [_S]),
    "RixGetFileInfo": (None, [_S, ctypes.POINTER(FileInfoRec), _I]),
    "RixGetFormatRow": (_I, [_I, _I, ctypes.POINTER(FormatRowRec)]),
    "RixImgAlloc": (ctypes.POINTER(Qimg), []),
    "RixImgFree": (None, [ctypes.POINTER(Qimg)]),
    "RixImgGetPixels": (None, [ctypes.POINTER(Qimg), _P, _P]),
    "RixFileOpen": (_P, [_S, _I]),
    "RixFileClose": (None, [_P]),
    "RixImgLoad": (_I, [ctypes.POINTER(Qimg), _P, _I]),
    "RixGetRemainingTime": (_D, [_P, _I, _I]),
    "RixGetLastError": (None, [ctypes.POINTER(ErrorRec)]),
    "RixMakeErrorStr": (None, [ctypes.POINTER(ErrorRec), ctypes.c_char_p]),
}


def _find():
    path = os.environ.get("RIX_LIBRARY")
    if path:
        return path
    return ctypes.util.find_library("rix-2.4.2") or LIBRARY_NAME


def load():
    """The library with the prototypes set; OSError when it cannot be loaded."""
    path = _find()
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise OSError("cannot load the RIX library %s (%s); install it (ldconfig) or name it in RIX_LIBRARY"
                      % (path, e)) from None
    for name, (result, args) in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype = result
        fn.argtypes = args
    return lib


LIB = load()


def encode(name):
    """A file name as the library's 8-bit text."""
    return os.fsencode(name) if not isinstance(name, bytes) else name


def decode(raw):
    return os.fsdecode(raw)


def last_error():
    """(status, category, detail, message) of the last call."""
    rec = ErrorRec()
    LIB.RixGetLastError(ctypes.byref(rec))
    text = ctypes.create_string_buffer(ERROR_TEXT)
    LIB.RixMakeErrorStr(ctypes.byref(rec), text)
    return rec.Status, rec.Category, rec.Detail, text.value.decode("latin-1")
