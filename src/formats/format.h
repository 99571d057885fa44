// What a format module gives the rest of the library: one constant
// FormatDescriptor per FileFmtID, defined in the module's own header, with
// everything the registry, the still-image dispatch, the movie layer, the
// universal file layer, the save options and the conversion run need to know
// about the format.  The registry composes the read and write tables from
// the descriptors at compile time; nothing outside src/formats/ compares
// format identifiers.
//
// Also here: the information record FmtInfo that a module fills for a file,
// and FFInit/FFDone, which prepare an image for a writer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "rix.h"

namespace rix {

struct MovieModule;  // formats/movie_module.h
struct AviCodecRec;  // formats/avi_codec.h

using FileFmtID = int32_t;

enum : FileFmtID {
    fidTGA = 1,
    fidPCX = 2,
    fidBMP = 3,
    fidGIF = 4,
    fidFLC = 5,
    fidAVI = 6,
    fidVOZ = 7,
    fidJPG = 8,
    fidPNG = 9,
    fidTIF = 10,
    fidMPG = 11,
    fidWAV = 12,
    fidSGI = 13,
    fidRAS = 14,
    fidPNM = 15,
    fidBAY = 16,
    fidXPM = 17,
    fidMP2 = 18,
    fidOGG = 19
};
inline constexpr FileFmtID FFMaxID = 19;

// Capability flags of a table row.
enum : int32_t { ffStill = 1, ffMovie = 2, ffSound = 4, ffVideo = 8, ffAudio = 16 };

// The sides of FFFindByExt and FFGetFlags.
enum : int32_t { ffRead = 1, ffWrite = 2 };

// Flags in records are 0 for false and -1 for true.
constexpr int32_t FFFlag(bool b)
{
    return b ? -1 : 0;
}

// Texts in records: at most 255 characters, zero-terminated.
inline constexpr int32_t FFTextMax = 255;
using FFText = char[FFTextMax + 1];
inline void FFSetText(FFText &field, std::string_view text)
{
    const size_t n = text.size() < static_cast<size_t>(FFTextMax) ? text.size() : static_cast<size_t>(FFTextMax);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// What a format reports about a file.  Every field is zero unless a format
// sets it.  The video block runs from Width to VideoReadable, the audio block
// from WaveFmt to AudioReadable.
struct FmtInfo {
    FileFmtID Fmt;
    int64_t FileSize;  // 64-bit: files and sequences beyond 2 GB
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

// One row of the read or write table.  Order is the row's 1-based position
// in its table (the lookup order); 0 means the format has no row there.
struct FmtRow {
    int32_t Order = 0;
    int32_t Flags = 0;
    const char *Ext = "";  // extensions with their leading dots, concatenated
    const char *ShortName = "";
    const char *LongName = "";
    const char *Full = "";  // as shown to hosts
};

// How a file of the format is handled by the universal file layer.
enum class FmtKind : int32_t {
    Still,          // one image per file; several numbered files make a sequence
    Movie,          // frames (or sound) in one file
    MovieWhenMany,  // a movie when the file holds two images or more, else a still (GIF)
};

// The branch of the save options a format takes: which of the record's
// fields its codec setter and its prepared options use, and how its codec
// is named.
enum class SaveBranch : int32_t { None, TGA, PCX, FLIC, AVI, VOZ, JPEG, PNG, TIFF, MPEG, SGI, RAS, PNM, OGG };

// The prepared save options handed to a module before a file of its format
// is created.
struct FmtHandOver {
    int32_t Codec;
    int32_t Quality;
    int32_t DataRate;
    int32_t KeyFrameRate;
    const AviCodecRec *AviCodec;  // the AVI compressor with its settings
};

using FFInfoFn = void (*)(const std::string &name, FmtInfo &info);
using FFLoadFn = void (*)(const std::string &name, Qimg *img);
using FFSaveFn = void (*)(const std::string &name, Qimg *img);
using FFHandOverFn = void (*)(const FmtHandOver &options);
// A cheap test of the first bytes of a file (up to FmtProbeBytes; fewer when
// the file is shorter): true when they look like the format.  Never a parse.
using FFProbeFn = bool (*)(std::span<const uint8_t> head);
inline constexpr int64_t FmtProbeBytes = 64;

// Depths of FFCompatibleBpp for sources of 8, 15, 16, 24, 32 and any other
// number of bits; NoValue everywhere for a format without a depth row, 0
// for a format that takes no images.
using FmtDepths = std::array<int32_t, 6>;
inline constexpr FmtDepths FmtNoDepths{NoValue, NoValue, NoValue, NoValue, NoValue, NoValue};
inline constexpr FmtDepths FmtNoImages{0, 0, 0, 0, 0, 0};

// A setting a codec takes, as RixCodecsGetInfo reports it.
struct FmtCodecRange {
    bool Used = false;
    int32_t Default = 0, Min = 0, Max = 0;
};

// Codec values of FmtCodec: the codec keeps the number of its index.
inline constexpr int32_t FmtCodecByIndex = NoValue;

// One codec of a format: the value that selects it in RixSetCodec (the
// lowest and highest value when the codec is a level) and its description.
struct FmtCodec {
    int32_t Codec = FmtCodecByIndex;
    const char *Name = "";
    int32_t CodecMin = 0, CodecMax = 0;
    FmtCodecRange Quality, DataRate, KeyFrames;
};

// What RixCodecsInit and RixCodecsGetInfo say of a format's codecs.  Codec n
// (1-based) is described by List[n - 1] while n is on offer; an index beyond
// them keeps the common part ("Uncompressed, full frames" for 1, "Run length
// encoded (RLE)" for 2, the codec value n - 1).
struct FmtCodecs {
    int32_t Count = 0;  // codecs on offer
    // Counts that depend on a module switch (LZW, MPEG-2) or on what is
    // installed (AVI compressors, tested for a frame format when width,
    // height and bpp are all positive); Count when null.
    int32_t (*Offered)(int32_t width, int32_t height, int32_t bpp) = nullptr;
    // The host chooses among them with RixSetCodec (the record's flag).
    bool HostChooses = false;
    std::span<const FmtCodec> List;
    // List[0] describes the format whatever index is asked.
    bool EveryIndex = false;
    // Codecs the module lists itself (AVI compressors): fills info on top of
    // the common part.
    void (*Describe)(int32_t index, RixCodecInfo &info) = nullptr;
};

struct FormatDescriptor {
    FileFmtID Id = 0;
    FmtRow Read;   // the read-table row
    FmtRow Read2;  // a second read-table row of the same identifier (MPEG audio files)
    FmtRow Write;  // the write-table row
    FmtDepths Depths = FmtNoDepths;
    FmtKind Kind = FmtKind::Still;
    // Frames are coded against the frame before, so a frame handed to the
    // host must be a copy the module does not continue from.
    bool DeltaFrames = false;
    // A still load of the format opens the movie row for its first image.
    bool QuickStill = false;
    // Still formats.
    FFInfoFn Info = nullptr;
    FFLoadFn Load = nullptr;
    FFSaveFn Save = nullptr;
    // Movie and sound formats (the MPEG audio writer is served by the MPEG row).
    const MovieModule *Movie = nullptr;
    FFHandOverFn HandOver = nullptr;
    FFProbeFn Probe = nullptr;
    SaveBranch Branch = SaveBranch::None;
    bool HasOptions = false;  // the save options have a dialog for it
    // Writers that can only write some rates: the rate a file gets for the
    // rate asked (null: as asked).
    double (*OutFrameRate)(double rate) = nullptr;
    int32_t (*OutSndRate)(int32_t rate) = nullptr;
    // The codec an output name selects by itself (NoValue: none), given the
    // module's switches (MPEG-2 for ".m2v").
    int32_t (*CodecForName)(std::string_view name) = nullptr;
    FmtCodecs Codecs;

    constexpr bool Readable() const { return Read.Order != 0; }
    constexpr bool Writable() const { return Write.Order != 0; }
    constexpr bool Built() const { return Info || Load || Save || Movie; }
};

// A writer's private copy of the image it must encode.
struct FFInitRec {
    Qimg *img;  // the caller's image or &temp_img
    Qimg temp_img;
    int32_t temp_used;  // temp_img holds data and is freed by FFDone
};

// The depth a writer of the format takes for a source of bpp bits.
int32_t FFCompatibleBpp(const FormatDescriptor &fmt, int32_t bpp);
// Prepares img for a writer of the format whose encoder needs dimensions
// divisible by align: ffi.img is the caller's image or a private copy at the
// format's depth and padded size.  (14, 1) for an image without pixels, a
// side outside 4..4096 or a format without a depth row.
void FFInit(const FormatDescriptor &fmt, FFInitRec &ffi, Qimg *img, int32_t align);
void FFDone(FFInitRec &ffi);

// The switches the save options hand over to a module (its codec,
// quality, data rate, the AVI compressor in force) are one set for the
// process.  A writer holds this lock from the hand-over until it has taken
// what it needs of them (a still's save, a movie's create and first frame),
// so that writers on other threads never see each other's settings.
std::recursive_mutex &FmtSettingsLock();

int32_t FourCC(char a, char b, char c, char d);
std::string FourCCToStr(int32_t code);

// Whether head starts with the bytes of magic at offset.
inline bool FmtHeadIs(std::span<const uint8_t> head, size_t offset, std::string_view magic)
{
    return head.size() >= offset + magic.size() && std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace rix
