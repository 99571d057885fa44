// The format registry: the read and write tables that map file-name
// extensions to format identifiers, the information record FmtInfo with its
// dispatcher FFInfo, and the small routines shared by the format modules
// (compatible writer depths, FFInit/FFDone, four-character codes, frame and
// time conversions).
//
// Every file operation is dispatched through one table of format modules
// indexed by FileFmtID (FFModule): a still format provides info, load and
// save; a movie or sound format points at its MovieModule row.  A format whose
// module is not built answers the dispatcher's "unknown format" error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/movie_module.h"
#include "rix.h"

namespace rix {

using FileFmtID = int32_t;

enum : FileFmtID {
    fidTGA = 1, fidPCX = 2, fidBMP = 3, fidGIF = 4, fidFLC = 5, fidAVI = 6, fidVOZ = 7, fidJPG = 8, fidPNG = 9,
    fidTIF = 10, fidMPG = 11, fidWAV = 12, fidSGI = 13, fidRAS = 14, fidPNM = 15, fidBAY = 16, fidXPM = 17,
    fidMP2 = 18, fidOGG = 19
};
inline constexpr FileFmtID FFMaxID = 19;

// Capability flags of a table row.
enum : int32_t { ffStill = 1, ffMovie = 2, ffSound = 4, ffVideo = 8, ffAudio = 16 };

// The sides of FFFindByExt and FFGetFlags.
enum : int32_t { ffRead = 1, ffWrite = 2 };

// Flags in records are 0 for false and -1 for true.
constexpr int32_t FFFlag(bool b) { return b ? -1 : 0; }

// Texts in records: at most 255 characters, zero-terminated.
inline constexpr int32_t FFTextMax = 255;
using FFText = char[FFTextMax + 1];
void FFSetText(FFText &field, std::string_view text);

struct FmtEntry {
    FileFmtID id;
    int32_t flags;
    const char *ext;        // extensions with their leading dots, concatenated
    const char *shortName;
    const char *longName;
    const char *full;       // short name, ", ", long name (as shown to hosts)
};

inline constexpr int32_t FFReadCount = 19;
inline constexpr int32_t FFWriteCount = 17;
extern const FmtEntry FFReadTable[FFReadCount];
extern const FmtEntry FFWriteTable[FFWriteCount];

// What a format reports about a file.  Every field is zero unless a format
// sets it.  The video block runs from Width to VideoReadable, the audio block
// from WaveFmt to AudioReadable.
struct FmtInfo {
    FileFmtID Fmt;
    int64_t FileSize;   // 64-bit: files and sequences beyond 2 GB
    int32_t Extra;
    // video block
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;
    int32_t BitsPerPixel;
    int32_t FrameCount;
    double Duration;
    double VideoBytes;
    double FrameRate;
    FFText VideoCodec;
    int32_t HasVideo;
    int32_t VideoReadable;
    // audio block
    RixWaveFormat WaveFmt;
    RixWaveFormat WavePCM;
    int32_t SampleCount;
    double SndDuration;
    double SndBytes;
    double SampleRate;
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t BlockAlign;
    FFText AudioCodec;
    int32_t HasAudio;
    int32_t AudioReadable;
    FFText FormatName;
};

// A writer's private copy of the image it must encode.
struct FFInitRec {
    Qimg *img;         // the caller's image or &temp_img
    Qimg temp_img;
    int32_t temp_used; // temp_img holds data and is freed by FFDone
};

struct FFSaveOpts;  // engine/save_options.h

// One row of the module table.
using FFInfoFn = void (*)(const std::string &name, FmtInfo &info);
using FFLoadFn = void (*)(const std::string &name, Qimg *img);
using FFSaveFn = void (*)(const std::string &name, Qimg *img);
using FFHandOverFn = void (*)(const FFSaveOpts &opts);
struct FormatModule {
    FFInfoFn info;              // still formats (movie formats use movie->Info)
    FFLoadFn load;              // still load (GIF: through its movie row)
    FFSaveFn save;              // still save
    const MovieModule *movie;   // movie and sound formats
    // Takes the prepared save options (Codec, Quality, DataRate,
    // KeyFrameRate) into the module's switches before a file of the format
    // is created; null for formats without options.
    FFHandOverFn handOver;
};
// The row of an identifier; an identifier outside 1..19 gives an empty row.
const FormatModule &FFModule(FileFmtID id);

FmtEntry FFFindByExt(std::string_view name, int32_t side);
FileFmtID FFGetID(std::string_view name, int32_t side);
bool FFCanWrite(FileFmtID id);
int32_t FFGetFlags(FileFmtID id, int32_t side);
// The full read-table name of an identifier, empty when there is none.
const char *FFFullName(FileFmtID id);
void FFInfo(const std::string &name, FileFmtID id, FmtInfo &info);
int32_t FFCompatibleBpp(FileFmtID id, int32_t bpp);
void FFInit(FileFmtID id, FFInitRec &ffi, Qimg *img, int32_t align);
void FFDone(FFInitRec &ffi);

int32_t FourCC(char a, char b, char c, char d);
std::string FourCCToStr(int32_t code);
double FramesToSeconds(double count, double rate);
int32_t SecondsToFrames(double seconds, double rate);

// The LZW switch of RixEnableLZW, read by the TIFF writer; starts off.
extern int32_t FFEnableLZW;

}  // namespace rix
