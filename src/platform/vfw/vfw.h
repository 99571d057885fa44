// Video for Windows of the platform: the AVI file services (files, streams,
// compressed streams, the frame getter) and the installable compressors
// ("vidc" drivers reached through ICInfo, ICOpen, ICSendMessage, ICClose).
//
// The services read and write AVI files themselves: a RIFF "AVI " form with
// "hdrl" (avih, one "strl" per stream with strh, strf and, for files past
// the RIFF limit, an OpenDML super index), extra chunks (the "INFO" list),
// "movi" with the stream data and "idx1".  A file that grows past the RIFF
// limit (1 GB) goes on in "AVIX" forms with OpenDML standard indexes, so
// files of any length stay readable.  Reading takes the OpenDML indexes,
// else idx1, else (no index, or one that does not fit the file) an index
// rebuilt by scanning the "movi" lists; every offset and size is checked
// against the file before it is used.
//
// Audio written to a file with video is interleaved: it is held back and
// written in pieces of the interleave value's worth of frames beside the
// video (AVIFileSetInterleave_).
//
// The compressors are drivers of this layer over libavcodec (and a Cinepak
// encoder of its own), listed in ic.cpp.  Each one answers the messages
// below; the compressed stream and the frame getter talk to them only
// through these messages.
//
// No call raises an error: failures come back as results.  The objects of
// the services (files, streams, getters, driver instances) belong to this
// layer, as they would to the system service, not to the library's tracked
// blocks: they live until they are released (AVIFileExit releases what is
// left).  Files are tracked files of core/files.h.
#pragma once

#include <cstdint>

#include "platform/mmio.h"

namespace rix::platform {

using HRESULT = int32_t;
using LRESULT = intptr_t;

constexpr HRESULT MakeAviErr(uint32_t n)
{
    return static_cast<HRESULT>(0x80044000u + n);
}

// Results of the file services.
inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviErr(101);
inline constexpr HRESULT AVIERR_BADFORMAT = MakeAviErr(102);
inline constexpr HRESULT AVIERR_MEMORY = MakeAviErr(103);
inline constexpr HRESULT AVIERR_INTERNAL = MakeAviErr(104);
inline constexpr HRESULT AVIERR_BADFLAGS = MakeAviErr(105);
inline constexpr HRESULT AVIERR_BADPARAM = MakeAviErr(106);
inline constexpr HRESULT AVIERR_BADSIZE = MakeAviErr(107);
inline constexpr HRESULT AVIERR_BADHANDLE = MakeAviErr(108);
inline constexpr HRESULT AVIERR_FILEREAD = MakeAviErr(109);
inline constexpr HRESULT AVIERR_FILEWRITE = MakeAviErr(110);
inline constexpr HRESULT AVIERR_FILEOPEN = MakeAviErr(111);
inline constexpr HRESULT AVIERR_COMPRESSOR = MakeAviErr(112);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviErr(113);
inline constexpr HRESULT AVIERR_READONLY = MakeAviErr(114);
inline constexpr HRESULT AVIERR_NODATA = MakeAviErr(115);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviErr(116);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAviErr(117);
inline constexpr HRESULT AVIERR_ERROR = MakeAviErr(199);

inline constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
inline constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
inline constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

// Open modes of AVIFileOpen.
inline constexpr uint32_t OF_READ = 0x0000;
inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_SHARE_DENY_WRITE = 0x0020;
inline constexpr uint32_t OF_CREATE = 0x1000;

// File handlers: the standard AVI file handler and the compressing stream
// handler.  This layer has one of each; naming them is accepted.
using CLSID = uint32_t;
inline constexpr CLSID CLSID_AVIFile = 0x00020000;
inline constexpr CLSID CLSID_ICMStream = 0x00020001;

// Index and chunk flags.
inline constexpr uint32_t AVIIF_LIST = 0x00000001;
inline constexpr uint32_t AVIIF_KEYFRAME = 0x00000010;
inline constexpr uint32_t AVIIF_NO_TIME = 0x00000100;
// Main header flags.
inline constexpr uint32_t AVIF_HASINDEX = 0x00000010;
inline constexpr uint32_t AVIF_MUSTUSEINDEX = 0x00000020;
inline constexpr uint32_t AVIF_ISINTERLEAVED = 0x00000100;
inline constexpr uint32_t AVIF_TRUSTCKTYPE = 0x00000800;
// Stream header flags.
inline constexpr uint32_t AVISF_DISABLED = 0x00000001;
inline constexpr uint32_t AVISF_VIDEO_PALCHANGES = 0x00010000;
// Compression option flags.
inline constexpr uint32_t AVICOMPRESSF_INTERLEAVE = 0x00000001;
inline constexpr uint32_t AVICOMPRESSF_DATARATE = 0x00000002;
inline constexpr uint32_t AVICOMPRESSF_KEYFRAMES = 0x00000004;
inline constexpr uint32_t AVICOMPRESSF_VALID = 0x00000008;
// AVIStreamRead: as many samples as fit the buffer.
inline constexpr int32_t AVISTREAMREAD_CONVENIENT = -1;

// Bitmap compressions.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;
inline constexpr int32_t BitmapHeaderBytes = 40;

struct BITMAPINFOHEADER {
    uint32_t biSize;  // 40 plus the codec data that follows the header
    int32_t biWidth;
    int32_t biHeight;  // negative: rows top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

// A video format as the services and the drivers pass it in memory: the
// header, the colour table (up to 256 entries; bit fields take the first
// three as masks) and the codec data that follows the header in the file
// (owned by whoever owns the record).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
    uint32_t cbExtra;
    const uint8_t *pbExtra;
};

// Colour-table entries the format carries.
int32_t BIColorCount(const BITMAPINFOHEADER &h);
// Rows of the bitmap, whichever way they run.
inline int64_t BIRows(const BITMAPINFOHEADER &h)
{
    return h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
}
// Bytes of one stored row of an uncompressed bitmap (padded to 4 bytes).
int64_t BIStride(int32_t width, int32_t bits);
// Parses a stored format (the bytes of "strf"); false when it is shorter
// than a header or its sizes do not fit.  pbExtra points into bytes.
bool BIParse(const uint8_t *bytes, int64_t size, BITMAPINFO &bi);
// The stored size and bytes of a format: header, codec data, colour table.
int64_t BIStoredSize(const BITMAPINFO &bi);
void BIStore(const BITMAPINFO &bi, uint8_t *out);

struct RECT16 {
    int16_t left, top, right, bottom;
};

// What the services report of a stream (the stream header of the file).
struct AVISTREAMINFO {
    FOURCC fccType;
    FOURCC fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;  // rate / scale = samples per second
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    RECT16 rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
};

struct AVIFILEINFO {
    uint32_t dwMaxBytesPerSec;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwLength;
    uint32_t dwEditCount;
    char szFileType[64];
};

struct AVICOMPRESSOPTIONS {
    FOURCC fccType;
    FOURCC fccHandler;
    uint32_t dwKeyFrameEvery;
    uint32_t dwQuality;  // 0..10000
    uint32_t dwBytesPerSecond;
    uint32_t dwFlags;
    void *lpFormat;
    uint32_t cbFormat;
    void *lpParms;  // the driver's state, given to it with ICM_SETSTATE
    uint32_t cbParms;
    uint32_t dwInterleaveEvery;
};

struct AviFileObj;
struct AviStreamObj;
struct AviGetFrameObj;
using PAVIFILE = AviFileObj *;
using PAVISTREAM = AviStreamObj *;
using PGETFRAME = AviGetFrameObj *;

void AVIFileInit();
void AVIFileExit();

// mode OF_READ, or OF_CREATE | OF_WRITE (the file itself is made at the
// first data written).  handler null or CLSID_AVIFile.
HRESULT AVIFileOpen(PAVIFILE *ppfile, const char *name, uint32_t mode, const CLSID *handler);
HRESULT AVIFileInfo(PAVIFILE pfile, AVIFILEINFO *info, int32_t size);
// The lParam-th stream (from 0) of the type; AVIERR_NODATA when there is none.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM *ppavi, FOURCC fccType, int32_t lParam);
HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM *ppavi, const AVISTREAMINFO *info);
// Extra chunks.  Writing: stored before "movi" when given before the first
// data, after "idx1" otherwise.  Reading: with data null, *size receives the
// size of the largest extra chunk of that identifier; otherwise, for "LIST"
// the first 4 bytes of data name the list type wanted, and the chunk's data
// (up to *size bytes) is copied, *size receiving the bytes copied.
HRESULT AVIFileWriteData(PAVIFILE pfile, FOURCC ckid, const void *data, int32_t size);
HRESULT AVIFileReadData(PAVIFILE pfile, FOURCC ckid, void *data, int32_t *size);
// Completes a file being written (pending audio, indexes, headers) and
// reports whether everything reached the disk; further writes fail.
// AVIFileRelease of the last reference completes it too, without a report.
HRESULT AVIFileEndWrite_(PAVIFILE pfile);
// Frames of video between pieces of interleaved audio (1 when not set).
void AVIFileSetInterleave_(PAVIFILE pfile, int32_t frames);
// Returns the references left; the last one closes the file.
uint32_t AVIFileRelease(PAVIFILE pfile);

HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFO *info, int32_t size);
// The stored format: with format null, *size receives its size; otherwise
// up to *size bytes are copied and *size receives the bytes copied.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, int32_t pos, void *format, int32_t *size);
// Sets the stored format before the first data; on a video stream of 8 bits
// or less, a later call with another colour table writes a palette change.
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, int32_t pos, const void *format, int32_t size);
int32_t AVIStreamLength(PAVISTREAM pavi);
// Reads samples from start: with buffer null, *bytes receives the size they
// need.  samples AVISTREAMREAD_CONVENIENT reads as many as fit cb bytes.
HRESULT AVIStreamRead(PAVISTREAM pavi, int32_t start, int32_t samples, void *buffer, int32_t cb, int32_t *bytes,
                      int32_t *samplesRead);
HRESULT AVIStreamWrite(PAVISTREAM pavi, int32_t start, int32_t samples, const void *buffer, int32_t cb, uint32_t flags,
                       int32_t *samplesWritten, int32_t *bytesWritten);
uint32_t AVIStreamRelease(PAVISTREAM pavi);
// Whether the sample's data is a key frame (every sample of a stream
// without key-frame information is one).
bool AVIStreamIsKeyFrame_(PAVISTREAM pavi, int32_t pos);

// A stream that compresses the frames written to it with the options'
// compressor and writes them to source.  handler null or CLSID_ICMStream.
HRESULT AVIMakeCompressedStream(PAVISTREAM *ppsCompressed, PAVISTREAM source, const AVICOMPRESSOPTIONS *options,
                                const CLSID *handler);

// The frame getter: decompresses the stream's frames to packed bitmaps
// (header, colour table, bottom-up rows): 8 bits with a palette for
// palette-based video, 16 bits (5-5-5) for 16-bit video, else 24 bits.
// Wanted formats other than null are not offered.  Null when no
// decompressor takes the stream.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, const BITMAPINFOHEADER *wanted);
// The frame at pos (from 0), valid until the next call; null when it
// cannot be decoded.  Frames after a key frame are decoded from it.
const BITMAPINFOHEADER *AVIStreamGetFrame(PGETFRAME pg, int32_t pos);
HRESULT AVIStreamGetFrameClose(PGETFRAME pg);

// The RIFF size at which a file being written goes on in a new RIFF form
// (AVIX); at least 64 KB.  Process-wide, for files created afterwards.
void AVISetRiffLimit_(int64_t bytes);
int64_t AVIRiffLimit_();

// ------------------------------------------------ installable compressors

// Results of the driver messages.
inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_DONTDRAW = 1;
inline constexpr LRESULT ICERR_UNSUPPORTED = -1;
inline constexpr LRESULT ICERR_BADFORMAT = -2;
inline constexpr LRESULT ICERR_MEMORY = -3;
inline constexpr LRESULT ICERR_INTERNAL = -4;
inline constexpr LRESULT ICERR_BADFLAGS = -5;
inline constexpr LRESULT ICERR_BADPARAM = -6;
inline constexpr LRESULT ICERR_BADSIZE = -7;
inline constexpr LRESULT ICERR_BADHANDLE = -8;
inline constexpr LRESULT ICERR_ERROR = -100;
inline constexpr LRESULT ICERR_BADBITDEPTH = -200;
inline constexpr LRESULT ICERR_BADIMAGESIZE = -201;

// Open modes.
inline constexpr uint32_t ICMODE_COMPRESS = 1;
inline constexpr uint32_t ICMODE_DECOMPRESS = 2;
inline constexpr uint32_t ICMODE_FASTDECOMPRESS = 3;
inline constexpr uint32_t ICMODE_QUERY = 4;
inline constexpr uint32_t ICMODE_FASTCOMPRESS = 5;

// Driver capability flags (ICINFO dwFlags).
inline constexpr uint32_t VIDCF_QUALITY = 0x0001;
inline constexpr uint32_t VIDCF_CRUNCH = 0x0002;
inline constexpr uint32_t VIDCF_TEMPORAL = 0x0004;
inline constexpr uint32_t VIDCF_COMPRESSFRAMES = 0x0008;
inline constexpr uint32_t VIDCF_FASTTEMPORALC = 0x0020;

// Messages.
inline constexpr uint32_t ICM_USER = 0x4000;
inline constexpr uint32_t ICM_RESERVED = 0x5000;
inline constexpr uint32_t ICM_GETSTATE = ICM_RESERVED + 0;
inline constexpr uint32_t ICM_SETSTATE = ICM_RESERVED + 1;
inline constexpr uint32_t ICM_GETINFO = ICM_RESERVED + 2;
inline constexpr uint32_t ICM_CONFIGURE = ICM_RESERVED + 10;
inline constexpr uint32_t ICM_ABOUT = ICM_RESERVED + 11;
inline constexpr uint32_t ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
inline constexpr uint32_t ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
inline constexpr uint32_t ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
inline constexpr uint32_t ICM_COMPRESS_QUERY = ICM_USER + 6;
inline constexpr uint32_t ICM_COMPRESS_BEGIN = ICM_USER + 7;
inline constexpr uint32_t ICM_COMPRESS = ICM_USER + 8;
inline constexpr uint32_t ICM_COMPRESS_END = ICM_USER + 9;
inline constexpr uint32_t ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
inline constexpr uint32_t ICM_DECOMPRESS_QUERY = ICM_USER + 11;
inline constexpr uint32_t ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
inline constexpr uint32_t ICM_DECOMPRESS = ICM_USER + 13;
inline constexpr uint32_t ICM_DECOMPRESS_END = ICM_USER + 14;
inline constexpr uint32_t ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
inline constexpr uint32_t ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;

// The query flag of ICM_ABOUT and ICM_CONFIGURE (with a window of -1).
inline constexpr intptr_t ICMF_ABOUT_QUERY = 1;
inline constexpr intptr_t ICMF_CONFIGURE_QUERY = 1;

// ICM_COMPRESS flags.
inline constexpr uint32_t ICCOMPRESS_KEYFRAME = 0x00000001;
// ICM_DECOMPRESS flags.
inline constexpr uint32_t ICDECOMPRESS_PREROLL = 0x20000000;  // decode, the picture is not wanted
inline constexpr uint32_t ICDECOMPRESS_NOTKEYFRAME = 0x08000000;

struct ICINFO {
    uint32_t dwSize;
    FOURCC fccType;
    FOURCC fccHandler;
    uint32_t dwFlags;
    uint32_t dwVersion;
    uint32_t dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};

// ICM_COMPRESS (p1 = &ICCOMPRESS, p2 = its size).  The compressed size is
// returned in lpbiOutput->biSizeImage and the chunk flags (AVIIF_KEYFRAME)
// in *lpdwFlags.
struct ICCOMPRESS {
    uint32_t dwFlags;
    BITMAPINFOHEADER *lpbiOutput;
    void *lpOutput;
    const BITMAPINFO *lpbiInput;
    const void *lpInput;
    uint32_t *lpckid;
    uint32_t *lpdwFlags;
    int32_t lFrameNum;
    uint32_t dwFrameSize;  // wanted size of the frame (data rate), 0: any
    uint32_t dwQuality;
    const BITMAPINFO *lpbiPrev;
    const void *lpPrev;
};

// ICM_DECOMPRESS (p1 = &ICDECOMPRESS, p2 = its size).  A frame with no data
// (lpInput null) asks for what the decoder still holds; the answer
// ICERR_DONTDRAW means that no picture came out.
struct ICDECOMPRESS {
    uint32_t dwFlags;
    const BITMAPINFO *lpbiInput;  // with the palette in force for 8-bit video
    const void *lpInput;
    uint32_t cbInput;
    const BITMAPINFO *lpbiOutput;
    void *lpOutput;
    uint32_t ckid;
};

// ICM_COMPRESS_FRAMES_INFO (p1 = &ICCOMPRESSFRAMES).
struct ICCOMPRESSFRAMES {
    uint32_t dwFlags;
    int32_t lStartFrame;
    int32_t lFrameCount;
    int32_t lQuality;
    int32_t lDataRate;  // bytes per second, 0: none
    int32_t lKeyRate;
    uint32_t dwRate;
    uint32_t dwScale;
};

struct IcInstance;
using HIC = IcInstance *;

// The fccHandler-th driver of the type when fccHandler is below the number
// of drivers, else the driver of that handler.
bool ICInfo(FOURCC fccType, FOURCC fccHandler, ICINFO *info);
HIC ICOpen(FOURCC fccType, FOURCC fccHandler, uint32_t mode);
// A driver that decompresses (ICMODE_DECOMPRESS) or compresses the input
// format, trying the handler first.
HIC ICLocate(FOURCC fccType, FOURCC fccHandler, const BITMAPINFO *in, const BITMAPINFO *out, uint32_t mode);
// Bytes of info filled.
LRESULT ICGetInfo(HIC hic, ICINFO *info, uint32_t cb);
LRESULT ICSendMessage(HIC hic, uint32_t msg, intptr_t p1, intptr_t p2);
LRESULT ICClose(HIC hic);

// Whether the drivers are installed (all of them, the default); a host
// without compressors is simulated with false.
void ICSetInstalled_(bool installed);

// Four-character codes compared without regard to case.
FOURCC FccUpper(FOURCC fcc);

}  // namespace rix::platform
