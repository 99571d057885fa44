/*
 * rix.h - public interface of the RIX media conversion library 2.4.2.
 *
 * A host allocates a conversion record, fills it through the Rix* functions,
 * names its sources block by block from callbacks and calls RixConvert.  The
 * same functions give access to images, sounds, text rendering, file lists,
 * codec queries, status and the trace log.
 *
 * Conventions
 *  - Every function returns normally; failures are reported through the status
 *    of the call (RixGetLastError), never as a crash or an exception.
 *  - Booleans are 32-bit: 0 is false, the library writes true as -1.
 *  - Strings are zero-terminated 8-bit texts; a NULL string counts as empty.
 *  - Colours are 32-bit values with red in the low byte (see RixRGB).
 *  - Frame numbers are 0-based, sample positions are 0-based.
 *  - On 32-bit x86 every function and callback uses the stdcall convention.
 *  - Threads: independent records, file handles, images, sound buffers and
 *    lists may be used on different threads at the same time; each thread
 *    runs its own conversion.  The status of the last call (RixGetLastError),
 *    the last error and the routine path of the trace are the calling
 *    thread's.  One object must not be used by two threads at once.  Shared
 *    by the process: the trace log (one file, lines written whole), the
 *    switches (RixEnableLZW, RixEnableMPEG2, RixLogExtra) and the frame
 *    average (RixImgAverage*: the thread that starts it has it until a
 *    clear; another thread is refused with an error).  RixConvert called
 *    from inside a callback of a running conversion is refused (status 999).
 *  - Outputs are written under a temporary name in their folder and take
 *    their name only when complete: a failed conversion leaves an older file
 *    of that name as it was.
 */
#ifndef RIX_H
#define RIX_H

#include <stdint.h>

#if defined(_WIN32) || defined(__i386__)
#  if defined(_MSC_VER)
#    define RIXAPI __stdcall
#  elif defined(__i386__)
#    define RIXAPI __attribute__((stdcall))
#  else
#    define RIXAPI
#  endif
#else
#  define RIXAPI
#endif

#if defined(_WIN32)
#  define RIX_EXTERN __declspec(dllimport)
#elif defined(__GNUC__)
#  define RIX_EXTERN __attribute__((visibility("default")))
#else
#  define RIX_EXTERN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- constants */

typedef int32_t RixBool;
#define RIX_TRUE  (-1)
#define RIX_FALSE 0

/* "Not set" in arguments and settings (also stored in doubles), "nothing
 * found" as a result.  Bit pattern 0xAF100D7C. */
#define RIX_NOVALUE (-1357902468)

/* Status codes of an exported call. */
#define RIX_ST_OK        0    /* "Finished successfully." */
#define RIX_ST_BADOUTPUT 1    /* "Invalid output file." */
#define RIX_ST_ABORTED   2    /* "Operation aborted by the user." */
#define RIX_ST_EXCEPTION 999  /* failure without a recorded error */
#define RIX_ST_ERROR     1000 /* failure; category and detail name it */

/* Record states (RixGetStatus, progress callback). */
#define RIX_RS_IDLE      0
#define RIX_RS_PREPARING 1
#define RIX_RS_PALETTE   2
#define RIX_RS_SAVING    3

/* Error categories of the status record. */
#define RIX_EC_MESSAGE     1
#define RIX_EC_MESSAGE2    2
#define RIX_EC_EXCEPTION   3
#define RIX_EC_GENERAL     4
#define RIX_EC_MEMORY      5
#define RIX_EC_FILE        6
#define RIX_EC_IMAGE       7
#define RIX_EC_AUDIO       8
#define RIX_EC_AVI         9
#define RIX_EC_AVISYSTEM   10
#define RIX_EC_VFW         11
#define RIX_EC_MOVIE       12
#define RIX_EC_WAV         13
#define RIX_EC_MOVIEFORMAT 14
#define RIX_EC_VOZ         15
#define RIX_EC_UNI         16
#define RIX_EC_FLIC        17
#define RIX_EC_ACM         19
#define RIX_EC_WINMM       20

/* File format identifiers (FileFmtID). */
#define RIX_FMT_TGA   1
#define RIX_FMT_PCX   2
#define RIX_FMT_BMP   3
#define RIX_FMT_GIF   4
#define RIX_FMT_FLIC  5
#define RIX_FMT_AVI   6
#define RIX_FMT_VOZ   7
#define RIX_FMT_JPEG  8
#define RIX_FMT_PNG   9
#define RIX_FMT_TIFF  10
#define RIX_FMT_MPEG  11
#define RIX_FMT_WAV   12
#define RIX_FMT_SGI   13
#define RIX_FMT_RAS   14
#define RIX_FMT_PNM   15
#define RIX_FMT_BAYER 16
#define RIX_FMT_XPM   17
#define RIX_FMT_MP2   18
#define RIX_FMT_OGG   19

/* File list filters (RixListAdd). */
#define RIX_FF_STILL    1
#define RIX_FF_MOVIE    2
#define RIX_FF_SOUND    4
#define RIX_FF_VIDEO    8
#define RIX_FF_AUDIO    16
#define RIX_FILTER_NONE 0x7FFFFFFF /* accept every name, examine nothing */
#define RIX_FILTER_EXT  0x70000000 /* judge by extension only */

/* ------------------------------------------------------------------ records */

/* An image: rows top to bottom without gaps; 8 bits index Palette (entries
 * blue, green, red), 15/16 bits are little-endian 5-5-5 / 5-6-5 words,
 * 24 bits are blue, green, red, 32 bits blue, green, red, 0.  Allocate with
 * RixImgAlloc.  A host that wraps its own pixels sets External: the library
 * never frees them, and an operation that must reallocate such an image
 * leaves the host's buffer untouched, gives the image a block of its own and
 * clears the flag.  (Natural alignment gives the published layout.) */
typedef struct Qimg {
    uint8_t *Data;
    int32_t Size;
    int32_t Width;
    int32_t Height;
    int32_t BytesPP;
    int32_t Bpp;
    uint8_t Palette[768];
    int32_t External;
} Qimg;

#pragma pack(push, 1)

/* The status of the last exported call, as RixGetLastError copies it. */
typedef struct RixErrorRec {
    int32_t Status;
    int32_t Category;
    int32_t Detail;
} RixErrorRec;

/* The wave format of a sound buffer (the Windows WAVEFORMATEX layout). */
typedef struct RixWaveFormat {
    uint16_t wFormatTag; /* 1 = PCM */
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} RixWaveFormat;

/* A sound buffer: Samples frames of interleaved PCM at SndData. */
typedef struct SndBuf {
    uint8_t *SndData;
    int32_t AllocSize;
    int32_t Samples;
    RixWaveFormat Format;
} SndBuf;

/* Text settings of the text functions (101 bytes). FontName is a length byte
 * followed by up to 32 characters. */
typedef struct TextStyle {
    uint8_t FontName[33];
    int32_t FontSize;
    int32_t FontStyle; /* 1 bold, 2 italic, 4 underline, 8 strike-out */
    int32_t OffsetX;
    int32_t OffsetY;
    int32_t BackIndex;
    int32_t TextIndex;
    int32_t ShadowIndex;
    int32_t CharSet;
    int32_t Effect; /* 0 none, 1 drop shadow, 2 outline */
    int32_t BackColor;
    int32_t TextColor;
    int32_t ShadowColor;
    int32_t Transparent;
    int32_t OutWidth;
    int32_t OutHeight;
    int32_t ExtentX;
    int32_t ExtentY;
} TextStyle;

/* What RixGetFileInfo reports of a file (756 bytes). */
typedef struct RixFileInfo {
    char Name[264];
    char FormatName[128];
    double FileSize;
    RixBool HasVideo;
    RixBool VideoReadable;
    char VideoCodec[128];
    int32_t FrameCount;
    double Duration;
    double VideoBytes;
    double FrameRate;
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;
    int32_t BitsPerPixel;
    RixBool HasAudio;
    RixBool AudioReadable;
    char AudioCodec[128];
    int32_t SampleCount;
    double SndDuration;
    double SndBytes;
    double SampleRate;
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t BlockAlign;
} RixFileInfo;

/* Addition beyond the 122 exports: one row of the library's format tables,
 * as RixGetFormatRow describes it (288 bytes). */
typedef struct RixFormatRow {
    int32_t FileFmtID;
    int32_t Flags;    /* RIX_FF_* of the row */
    RixBool CanRead;  /* this build reads files of the format */
    RixBool CanWrite; /* this build writes files of the format */
    char Ext[64];     /* extensions with their dots, concatenated: ".bmp.dib.rle" */
    char ShortName[32];
    char LongName[64];
    char FullName[112]; /* the name shown to hosts: "BMP/DIB, Windows Device Independent Bitmap" */
} RixFormatRow;

/* One codec of an output format, as RixCodecsGetInfo describes it (196 bytes). */
typedef struct RixCodecInfo {
    int32_t fmt;
    int32_t flag;
    int32_t codec;
    int32_t codecMin;
    int32_t codecMax;
    char name[128];
    RixBool qualityUsed;
    int32_t qualityDefault;
    int32_t qualityMin;
    int32_t qualityMax;
    RixBool dataRateUsed;
    int32_t dataRateDefault;
    int32_t dataRateMin;
    int32_t dataRateMax;
    RixBool keyFrameUsed;
    int32_t keyFrameDefault;
    int32_t keyFrameMin;
    int32_t keyFrameMax;
} RixCodecInfo;

#pragma pack(pop)

/* Opaque objects owned by the host once allocated. */
typedef struct RixRec RixRec;   /* conversion record (RixAlloc / RixFree) */
typedef struct RixFile RixFile; /* file handle (RixFileOpen / RixFileCreate / RixFileClose) */
typedef struct RixList RixList; /* file list (RixListAlloc / RixListFree) */

/* Handles of the graphics device layer: device contexts, bitmaps and packed
 * bitmaps in global memory.  Every handle is checked: one the library did
 * not make, or one already released, is a failure, never a crash. */
typedef void *RixDC;
typedef void *RixBitmap;
typedef void *RixGlobal;

/* ---------------------------------------------------------------- callbacks */

typedef void(RIXAPI *RixVideoSource)(RixRec *rec, int32_t blockNum);
typedef void(RIXAPI *RixAudioSource)(RixRec *rec, int32_t blockNum);
typedef void(RIXAPI *RixVideoFunction)(RixRec *rec, Qimg *img, int32_t curFrame);
typedef void(RIXAPI *RixAudioFunction)(RixRec *rec, SndBuf *snd, int32_t curSample);
typedef void(RIXAPI *RixProgress)(RixRec *rec, int32_t state, int32_t doneFrames, int32_t doneSamples);
typedef void(RIXAPI *RixError)(RixRec *rec, const char *path, int32_t *answer);

/* ------------------------------------------------ record and conversion */

/* A new record with the defaults: 320 x 240, 24 bits, 30 fps, 44100 Hz stereo
 * 16-bit sound, no outputs. NULL on failure. */
RIX_EXTERN RixRec *RIXAPI RixAlloc(void);
/* Frees an idle record; NULL or a record being converted is left alone. */
RIX_EXTERN void RIXAPI RixFree(RixRec *rec);
/* Runs the conversion to its end; returns its status (0, 1, 2, 999, 1000).
 * A source that cannot be opened or read goes to the error callback; its
 * answer 1 (also without a callback) stops, deletes the outputs and returns
 * 1000 with the source's error, 2 stops keeping them and returns 2.  An
 * output that would write over one of the sources is refused (1000). */
RIX_EXTERN int32_t RIXAPI RixConvert(RixRec *rec);
/* Asks the running conversion to stop at its next callback, keeping outputs. */
RIX_EXTERN int32_t RIXAPI RixAbort(RixRec *rec);

/* --------------------------------------------------------- output settings */

/* Names the outputs; the extension chooses the format.  An unknown extension
 * makes RixConvert return status 1.  A name over 255 characters is refused
 * (status 1000, error 6:2) and leaves the record without an output. */
RIX_EXTERN void RIXAPI RixSetOutputFile(RixRec *rec, const char *vid, const char *aud);
/* Output frames per second, stored unchecked; with a video output a rate of
 * 0, less, or not a number makes RixConvert return status 1. */
RIX_EXTERN void RIXAPI RixSetFrameRate(RixRec *rec, double rate);
RIX_EXTERN void RIXAPI RixSetKeepDuration(RixRec *rec, RixBool keep);
/* Clamped to 4..4096; ignored while a conversion runs. */
RIX_EXTERN void RIXAPI RixSetResolution(RixRec *rec, int32_t w, int32_t h);
/* 8, 15, 16, 24 or 32; other values are ignored. */
RIX_EXTERN void RIXAPI RixSetBpp(RixRec *rec, int32_t bpp);
/* 0 none, 1 lite, 2 heavy. */
RIX_EXTERN void RIXAPI RixSetDithering(RixRec *rec, int32_t mode);
RIX_EXTERN void RIXAPI RixForceCompatibility(RixRec *rec, RixBool on);
RIX_EXTERN void RIXAPI RixSetAudioFormat(RixRec *rec, int32_t rate, int32_t channels, int32_t bits);
RIX_EXTERN int32_t RIXAPI RixAviClearCustomInfo(RixRec *rec);
RIX_EXTERN void RIXAPI RixAviAddCustomInfo(RixRec *rec, const char *id, const char *text);
RIX_EXTERN void RIXAPI RixSetCodec(RixRec *rec, int32_t fmt, int32_t codec);
RIX_EXTERN void RIXAPI RixSetQuality(RixRec *rec, int32_t fmt, int32_t quality);
RIX_EXTERN void RIXAPI RixSetDataRate(RixRec *rec, int32_t fmt, int32_t rate);
RIX_EXTERN void RIXAPI RixSetKeyFrameRate(RixRec *rec, int32_t fmt, int32_t rate);
RIX_EXTERN int32_t RIXAPI RixGetVideoFormat(RixRec *rec, int32_t fmt, int32_t width, int32_t height, int32_t bpp,
                                            int32_t *codec, int32_t *quality, int32_t *dataRate, int32_t *keyFrameRate);
/* Process-wide switches, off at load; both return true. */
RIX_EXTERN int32_t RIXAPI RixEnableMPEG2(void);
RIX_EXTERN int32_t RIXAPI RixEnableLZW(void);

/* ----------------------------------------------- callbacks and source blocks */

RIX_EXTERN void RIXAPI RixAssignVideoSource(RixRec *rec, RixVideoSource cb);
RIX_EXTERN void RIXAPI RixAssignVideoFunc(RixRec *rec, RixVideoFunction cb);
RIX_EXTERN void RIXAPI RixAssignAudioSource(RixRec *rec, RixAudioSource cb);
RIX_EXTERN void RIXAPI RixAssignAudioFunc(RixRec *rec, RixAudioFunction cb);
RIX_EXTERN void RIXAPI RixAssignProgress(RixRec *rec, RixProgress cb);
RIX_EXTERN void RIXAPI RixAssignError(RixRec *rec, RixError cb);

/* Called from inside a source callback to describe the requested block. */
RIX_EXTERN void RIXAPI RixSrcSetFile(RixRec *rec, const char *name);
RIX_EXTERN void RIXAPI RixSrcSetImg(RixRec *rec, const Qimg *img);
RIX_EXTERN void RIXAPI RixSrcSetDIB(RixRec *rec, RixBitmap bitmap);
RIX_EXTERN void RIXAPI RixSrcSetPixels(RixRec *rec, const void *pixels, const void *palette, int32_t width,
                                       int32_t height, int32_t bpp);
RIX_EXTERN void RIXAPI RixSrcSetFrameRate(RixRec *rec, double rate);
RIX_EXTERN void RIXAPI RixSrcSetDirection(RixRec *rec, int32_t direction);
RIX_EXTERN void RIXAPI RixSrcSetStart(RixRec *rec, int32_t n);
RIX_EXTERN void RIXAPI RixSrcSetLen(RixRec *rec, int32_t n);
RIX_EXTERN void RIXAPI RixSrcSetStartTime(RixRec *rec, double seconds);
RIX_EXTERN void RIXAPI RixSrcSetLenTime(RixRec *rec, double seconds);
RIX_EXTERN int32_t RIXAPI RixSrcFinished(RixRec *rec);

/* ------------------------------------------- file lists and quick conversion */

RIX_EXTERN RixList *RIXAPI RixListAlloc(void);
RIX_EXTERN void RIXAPI RixListFree(RixList *list);
/* Adds the files matched by fs (patterns separated by ";"); returns how many. */
RIX_EXTERN int32_t RIXAPI RixListAdd(RixList *list, const char *fs, int32_t type);
RIX_EXTERN void RIXAPI RixListGetName(RixList *list, int32_t index, char *buffer);
RIX_EXTERN int32_t RIXAPI RixListGetFileCount(RixList *list);
RIX_EXTERN int32_t RIXAPI RixListGetFrameCount(RixList *list);
RIX_EXTERN int32_t RIXAPI RixListGetMaxRes(RixList *list, int32_t *width, int32_t *height, int32_t *bpp);
RIX_EXTERN int32_t RIXAPI RixListGetSampleCount(RixList *list);
RIX_EXTERN int32_t RIXAPI RixListGetAudioFormat(RixList *list, int32_t *rate, int32_t *channels, int32_t *bits);
RIX_EXTERN int32_t RIXAPI RixQuickConvert(const char *out, const char *vid, const char *aud, int32_t width,
                                          int32_t height, double frameRate);

/* ------------------------------------------------ format and codec queries */

RIX_EXTERN int32_t RIXAPI RixGetFileFmtID(const char *name);
RIX_EXTERN void RIXAPI RixGetFileInfo(const char *name, RixFileInfo *info, RixBool sequence);
/* Addition beyond the 122 exports.  Fills row with row index (0-based) of the
 * read table (side 1: the extension of an input tells its format, rows in
 * lookup order) or of the write table (side 2: the extension of an output
 * selects it).  Returns RIX_TRUE, or RIX_FALSE for an index past the end or
 * another side (row is then cleared); status 999 for a NULL row. */
RIX_EXTERN RixBool RIXAPI RixGetFormatRow(int32_t side, int32_t index, RixFormatRow *row);
/* The number of codecs an output format offers (0 for formats without any
 * and for unknown identifiers).  For AVI these are the installed
 * compressors, and when width, height and bpp are all positive each is
 * tested for that frame format. */
RIX_EXTERN int32_t RIXAPI RixCodecsInit(int32_t fmt, int32_t width, int32_t height, int32_t bpp);
/* Describes codec index (1-based) of format fmt; returns the status.  An
 * index beyond the format's codecs keeps the common part: codec index - 1,
 * "Uncompressed, full frames" for 1 and "Run length encoded (RLE)" for 2.
 * AVI compressors are described after RixCodecsInit for AVI; when that call
 * named a frame format, flag is RIX_TRUE only for the compressors that take
 * it (an addition: otherwise flag is RIX_TRUE for every AVI compressor). */
RIX_EXTERN int32_t RIXAPI RixCodecsGetInfo(int32_t index, RixCodecInfo *info, int32_t fmt);
/* Shows the option dialog of output format fmt for frames of width x height
 * at bpp and keeps the choice in rec's codec settings; RIX_TRUE when the user
 * pressed OK, and for a format without options (no dialog shown).  Without a
 * display: RIX_FALSE at once, a warning recorded, rec unchanged. */
RIX_EXTERN RixBool RIXAPI RixCodecDlg(RixRec *rec, int32_t fmt, int32_t width, int32_t height, int32_t bpp);
/* Shows the output settings of rec (size, depth, dithering, codec) with a
 * preview of the files of list (may be NULL) under the window title caption;
 * editable false shows them read-only.  OK writes the settings back into rec
 * and gives RIX_TRUE; Cancel leaves rec as it was.  Without a display:
 * RIX_FALSE at once with a warning recorded.  Modal: one thread at a time. */
RIX_EXTERN RixBool RIXAPI RixOutputDlg(RixRec *rec, RixList *list, const char *caption, RixBool editable);

/* --------------------------------------------------------- image functions */

RIX_EXTERN Qimg *RIXAPI RixImgAlloc(void);
RIX_EXTERN void RIXAPI RixImgFree(Qimg *img);
RIX_EXTERN int32_t RIXAPI RixImgSkip(Qimg *img);
RIX_EXTERN void RIXAPI RixImgCopy(Qimg *dst, const Qimg *src);
RIX_EXTERN void RIXAPI RixImgGetInfo(Qimg *img, int32_t *width, int32_t *height, int32_t *bpp, int32_t *size,
                                     uint8_t **data, uint8_t **palette);
RIX_EXTERN void RIXAPI RixImgGetPixels(Qimg *img, void *pixels, void *palette);
RIX_EXTERN void RIXAPI RixImgSetPixels(Qimg *img, int32_t width, int32_t height, int32_t bpp, const void *pixels,
                                       const void *palette);
RIX_EXTERN void RIXAPI RixImgGetPixelRGB(Qimg *img, int32_t x, int32_t y, int32_t *r, int32_t *g, int32_t *b);
RIX_EXTERN int32_t RIXAPI RixRGB(int32_t r, int32_t g, int32_t b);
RIX_EXTERN void RIXAPI RixPixelReorder(void *inData, int32_t inBpp, int32_t inOrg, void *outData, int32_t numPixels);

RIX_EXTERN RixFile *RIXAPI RixFileOpen(const char *name, RixBool sequence);
RIX_EXTERN RixFile *RIXAPI RixFileCreate(const char *name, int32_t width, int32_t height, int32_t bpp, double frameRate,
                                         int32_t codec, int32_t quality, int32_t dataRate);
RIX_EXTERN void RIXAPI RixFileClose(RixFile *file);
RIX_EXTERN int32_t RIXAPI RixImgLoad(Qimg *img, RixFile *file, int32_t frameNum);
RIX_EXTERN int32_t RIXAPI RixImgSave(Qimg *img, RixFile *file);

/* Draws the image at (x, y) of a device context (a surface of
 * RixSurfaceAlloc): its exact pixels, 8-bit images through their palette.
 * An image without pixels draws nothing. */
RIX_EXTERN void RIXAPI RixImgShow(Qimg *img, RixDC dc, int32_t x, int32_t y);
/* Fits the image into the box at (x, y) (shrinking it only when it does not
 * fit, unless enlarge is set), resamples the image itself to that size and
 * draws it centred in the box. */
RIX_EXTERN void RIXAPI RixImgShowInRect(Qimg *img, RixDC dc, int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight,
                                        RixBool enlarge);
/* Fills the rectangle with the colour (RixRGB). */
RIX_EXTERN void RIXAPI RixClearCanvas(RixDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour);
/* A 24-bit bottom-up bitmap section of the image, which the host owns and
 * gives back with RixReleaseDIB; NULL on failure. */
RIX_EXTERN RixBitmap RIXAPI RixImgToDIB(Qimg *img);
/* Deletes a bitmap of RixImgToDIB; nonzero on success, 0 for a handle that
 * is not one (or was released already). */
RIX_EXTERN int32_t RIXAPI RixReleaseDIB(RixBitmap handle);
/* The image as a packed device-independent bitmap (40-byte header, 256
 * colours for 8 bits, the 5-6-5 masks for 16 bits, bottom-up rows padded to
 * 4 bytes) in fixed global memory: the handle is the bitmap's address.  The
 * host owns it and gives it back with RixReleaseDIBWin3; NULL on failure. */
RIX_EXTERN RixGlobal RIXAPI RixImgToDIBWin3(Qimg *img);
/* Frees a packed bitmap of RixImgToDIBWin3; RIX_TRUE on success. */
RIX_EXTERN RixBool RIXAPI RixReleaseDIBWin3(RixGlobal handle);
/* The image becomes the bitmap's picture (8, 15, 16, 24 or 32 bits as the
 * bitmap has them; 1 and 4 bits as 8).  A handle that is not a bitmap leaves
 * the image as it is: status 999. */
RIX_EXTERN void RIXAPI RixDIBToImg(Qimg *img, RixBitmap handle);
/* Addition beyond the 122 exports: a drawing surface over the host's pixels
 * for the display functions above, as a device context of its own would be
 * on another system: width x height 32-bit pixels (bytes blue, green, red,
 * unused: a little-endian 0x00RRGGBB), rows top to bottom stride bytes apart
 * (0: width x 4).  The host keeps the pixels, reads what was drawn in them,
 * and keeps them alive until RixSurfaceFree.  The surface shows every
 * colour (no palette device) at 96 pixels per inch.  NULL with status 999
 * for a missing buffer or sizes that do not fit. */
RIX_EXTERN RixDC RIXAPI RixSurfaceAlloc(void *pixels, int32_t width, int32_t height, int32_t stride);
/* Addition beyond the 122 exports: ends a surface of RixSurfaceAlloc; the
 * pixels stay the host's.  NULL is ignored; a handle that is not a surface
 * gives status 999. */
RIX_EXTERN void RIXAPI RixSurfaceFree(RixDC dc);

RIX_EXTERN void RIXAPI RixImgGamma(Qimg *img, double r, double g, double b);
RIX_EXTERN void RIXAPI RixImgBrightness(Qimg *img, int32_t r, int32_t g, int32_t b);
RIX_EXTERN void RIXAPI RixImgContrast(Qimg *img, int32_t r, int32_t g, int32_t b);
RIX_EXTERN void RIXAPI RixImgWhiteBalance(Qimg *img, int32_t r, int32_t g, int32_t b);
RIX_EXTERN void RIXAPI RixImgSoften(Qimg *img);
RIX_EXTERN void RIXAPI RixImgSharpen(Qimg *img);
RIX_EXTERN int32_t RIXAPI RixImgFindEdges(Qimg *img);
RIX_EXTERN void RIXAPI RixImgEdgeEnhance(Qimg *img);
RIX_EXTERN void RIXAPI RixImgResize(Qimg *img, int32_t w, int32_t h);
RIX_EXTERN void RIXAPI RixImgResample(Qimg *img, int32_t w, int32_t h);
RIX_EXTERN void RIXAPI RixImgRemap(Qimg *img, const uint8_t *red, const uint8_t *green, const uint8_t *blue);
RIX_EXTERN void RIXAPI RixImgInsert(Qimg *img, const Qimg *src, int32_t x, int32_t y);
RIX_EXTERN void RIXAPI RixImgDeinterlace(Qimg *img, RixBool keepEven, RixBool interpolate);
RIX_EXTERN void RIXAPI RixImgBorder(Qimg *img, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                    int32_t colour);
RIX_EXTERN int32_t RIXAPI RixImgAverageClear(void);
RIX_EXTERN int32_t RIXAPI RixImgAverageAdd(Qimg *img);
RIX_EXTERN int32_t RIXAPI RixImgAverageGet(Qimg *img);

/* Bayer mosaics: one byte a site, in cells of 2 x 2 sites stored as 4 bytes
 * (top-left, top-right, bottom-left, bottom-right), cells left to right and
 * top to bottom.  colorOrMono 1 gives an 8-bit image with a grey palette
 * (the cells reordered into lines), any other value a 24-bit image
 * reconstructed by bilinear interpolation in the phase colorOrder: 0 for
 * cells of blue, green over green, red; any other value for green, red over
 * blue, green.  For an odd width or height the last column or line repeats
 * its neighbour.  A mosaic must be at least 2 x 2 sites: other sizes fail
 * with (7, 2).
 *
 * .bay files (512 sites wide, 144 or 384 lines, read by RixFileOpen and
 * RixImgLoad in phase 1) end with a 1024-byte trailer whose first two bytes
 * are a camera code.  RixGetFileInfo gives the exposure denominator (an
 * exposure of 1/x second) as the frame rate, from the shutter index (byte
 * 11) for these codes, and names the camera in the codec text ("V2 (color)",
 * "M3 (monochrome)"; an unknown code names itself): */
#define RIX_BAY_CODE_A         "VC"  /* index 1-7: 30, 60, 125, 250, 500, 1000, 2000 */
#define RIX_BAY_CODE_B         "MC"  /* index 1-3: 250, 500, 1000 */
#define RIX_BAY_CODE_C         "XC"  /* index 1-3: 250, 500, 1000 */
#define RIX_BAY_MODEL_A        "V2"  /* the model of RIX_BAY_CODE_A */
#define RIX_BAY_MODEL_B_GREY   "M3"  /* RIX_BAY_CODE_B, grey files */
#define RIX_BAY_MODEL_B_COLOUR "M3C" /* RIX_BAY_CODE_B, colour files */

/* Loads the first width x height bytes of the file as a mosaic into img
 * (new pixels); (7, 2) for a shorter file.  Returns the status. */
RIX_EXTERN int32_t RIXAPI RixBayerLoad(Qimg *img, const char *name, int32_t width, int32_t height, int32_t colorOrMono,
                                       int32_t colorOrder);
/* Converts the host's mosaic of width x height bytes at pixels into img
 * (new pixels).  Status 999 for a NULL image or mosaic. */
RIX_EXTERN void RIXAPI RixBayerToImg(Qimg *img, const void *pixels, int32_t width, int32_t height, int32_t colorOrMono,
                                     int32_t colorOrder);
/* Copies up to bufSize bytes (at most 1024) of the trailer of a 384-line .bay
 * file to buf and returns how many; 0 on failure ((7, 2) for another file). */
RIX_EXTERN int32_t RIXAPI RixBayerGetHdr(const char *name, void *buf, int32_t bufSize);
/* One tag of a TIFF file's first image: for tag 34071 its byte count (at most bufSize) and, with buf, its bytes;
 * for any other tag the size of one value of its type (at most bufSize) and, with buf, that value in host byte
 * order.  0 when the tag is not there or the file cannot be read. */
RIX_EXTERN int32_t RIXAPI RixTiffGetTag(const char *name, int32_t tag, void *buf, int32_t bufSize);
/* The custom text stored in an AVI file under the first four characters of
 * tag; copies at most bufSize - 1 characters and a zero into buf (may be
 * NULL) and returns the length of the whole text, 0 when there is none. */
RIX_EXTERN int32_t RIXAPI RixAviGetCustomInfo(const char *name, const char *tag, char *buf, int32_t bufSize);
/* The four-character code of the first four characters of text, blanks
 * added when shorter, first character in the low byte; 0 for NULL.  Leaves
 * the status of the last call alone. */
RIX_EXTERN int32_t RIXAPI RixMakeFourCC(const char *text);

/* ------------------------------------------------------ sound and text */

/* A sound buffer without samples, which the host owns (RixSndFree); NULL on
 * failure. */
RIX_EXTERN SndBuf *RIXAPI RixSndAlloc(void);
RIX_EXTERN void RIXAPI RixSndFree(SndBuf *snd);
/* The format, the data size (samples x channels x bytes per sample) and the
 * sample data; NULL outputs are skipped. */
RIX_EXTERN void RIXAPI RixSndGetInfo(SndBuf *snd, int32_t *rate, int32_t *channels, int32_t *bits, int32_t *size,
                                     uint8_t **data);
/* Copies the data size in bytes to buffer, which must hold them. */
RIX_EXTERN void RIXAPI RixSndGetSamples(SndBuf *snd, void *buffer);
/* Sets the PCM format and copies the data size (with the new format) in
 * bytes from data.  The buffer keeps its sample count; its sample block is
 * enlarged when the new format needs more room.  A buffer without a sample
 * block (as RixSndAlloc makes it) takes no samples: status 999, the format
 * changed. */
RIX_EXTERN void RIXAPI RixSndSetSamples(SndBuf *snd, int32_t rate, int32_t channels, int32_t bits, const void *data);

/* A text style, which the host owns (RixTextFree): "Arial" 12 points, black
 * text, grey shadow, white transparent background, no effect, shadow
 * offsets 2.  NULL on failure.  Fonts are found by face name through
 * fontconfig ("Arial" and "Times New Roman" become their metric-compatible
 * faces where installed) and sized at 96 pixels per inch. */
RIX_EXTERN TextStyle *RIXAPI RixTextAlloc(void);
RIX_EXTERN void RIXAPI RixTextFree(TextStyle *style);
/* Face name (its first 32 characters), size in points and style bits (1
 * bold, 2 italic, 4 underline, 8 strike-out; others are dropped). */
RIX_EXTERN void RIXAPI RixTextSetFont(TextStyle *style, const char *name, int32_t size, int32_t styleBits);
/* Text, shadow and background colours (RixRGB); a transparent background is
 * not drawn. */
RIX_EXTERN void RIXAPI RixTextSetColor(TextStyle *style, int32_t fore, int32_t shadow, int32_t back,
                                       RixBool transparent);
/* Effect 0 none, 1 drop shadow toward (x, y), 2 outline |x| columns and |y|
 * rows thick; other modes keep the effect but store the offsets. */
RIX_EXTERN void RIXAPI RixTextShadow(TextStyle *style, int32_t mode, int32_t x, int32_t y);
/* The width and height of the text in the style's font. */
RIX_EXTERN void RIXAPI RixTextGetExtents(TextStyle *style, const char *text, int32_t *width, int32_t *height);
/* Draws the text with its effect, its top-left corner at (x, y), cut at the
 * image's edges; an image that is not 24-bit becomes 24-bit first.  Texts
 * are 8-bit in the code page of the style's character set (0: Windows-1252);
 * characters the font lacks show its missing-glyph shape. */
RIX_EXTERN void RIXAPI RixTextOut(Qimg *img, TextStyle *style, int32_t x, int32_t y, const char *text);

/* ------------------------------------------------ status, timing and logging */

/* The record's state (RIX_RS_*); the status of the last call is unchanged. */
RIX_EXTERN int32_t RIXAPI RixGetStatus(RixRec *rec);
RIX_EXTERN double RIXAPI RixGetElapsedTime(RixRec *rec);
/* Predicted seconds left, from the last 50 calls; call once per progress report. */
RIX_EXTERN double RIXAPI RixGetRemainingTime(RixRec *rec, int32_t totalFrames, int32_t totalSamples);
/* Writes hh:mm:ss; the buffer must hold at least 16 characters. */
RIX_EXTERN void RIXAPI RixMakeTimeStr(double seconds, char *buffer);
/* Copies the status of the last call; NULL is ignored. */
RIX_EXTERN void RIXAPI RixGetLastError(RixErrorRec *errRec);
/* Writes the message of a status record; the buffer must hold 1100 characters. */
RIX_EXTERN void RIXAPI RixMakeErrorStr(const RixErrorRec *errRec, char *buffer);
/* True when the last call failed; shows the message of status 1000. */
RIX_EXTERN RixBool RIXAPI RixCheckError(void);
/* Starts a new trace file; a name without a folder goes next to the program. */
RIX_EXTERN void RIXAPI RixLogStart(const char *name);
/* Adds the argument line of every call to the trace file. */
RIX_EXTERN void RIXAPI RixLogExtra(RixBool on);
RIX_EXTERN void RIXAPI RixLogStop(void);

#ifdef __cplusplus
}
#endif

#endif /* RIX_H */
