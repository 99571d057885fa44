// The universal file layer: single still images, numbered sequences of
// still images and movie or sound files, described, opened, read, created
// and written alike.  Still files go through ImgLoad/ImgSave, sequences add
// the numbering of the sequence unit, movie and sound files go through the
// movie layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format_registry.h"
#include "engine/movie_layer.h"
#include "engine/save_options.h"
#include "engine/sequence.h"
#include "rix.h"

namespace rix {

// Kinds of file.
enum : int32_t { ukNone = 0, ukStill = 1, ukSequence = 2, ukMovie = 3 };

inline constexpr int32_t UniCustomMax = 16;

// The description of a source, filled by UniInfo.  Flags are 0 or -1.
struct UniFileInfo {
    FileFmtID Fmt;
    int32_t Kind;
    FFText Name;
    int64_t FileSize;  // a sequence: the sum over all members
    FFText FormatName;
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;
    int32_t BitsPerPixel;
    int32_t FrameCount;  // a sequence: the number of members
    double Duration;
    double VideoBytes;
    double FrameRate;
    FFText VideoCodec;
    int32_t HasVideo;
    int32_t VideoReadable;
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
    int32_t Extra;
    SeqRec Seq;
};

struct UniCustomEntry {
    int32_t Key;  // four-character code of the first four characters
    FFText Value;
};

// The handle of an open or created file, owned by the caller; plain data
// (cleared on close).
struct UniFile {
    FileFmtID Fmt;
    int32_t Kind;
    FFText Name;  // a written sequence: the name of its first member once it exists
    int32_t Prepared;
    int32_t Reading;  // opened by UniOpen: nothing is written through it
    int32_t VideoFmtSet;
    int32_t AudioFmtSet;
    double FrameRate;  // the file's rate when opened, the output rate when created
    int32_t Interleave;
    int32_t CurFrame;  // the last frame loaded or written (1-based)
    int32_t CurSample;
    // video block
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;
    int32_t BitsPerPixel;
    int32_t FrameCount;
    double Duration;
    double VideoBytes;
    FFText VideoCodec;
    int32_t HasVideo;
    int32_t VideoAccess;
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
    int32_t AudioAccess;
    FFSaveOpts SaveOpts;  // Valid only when given by UniSetSaveOptions
    MviFile Mvi;
    SeqRec Seq;
    int32_t CustomCount;
    UniCustomEntry Custom[UniCustomMax];
};

int32_t UniGetKind(FileFmtID id, int32_t frames);

// Describes a file.  maxFiles > 1 lets a numbered still image be the first
// member of a sequence of up to maxFiles members; allowNeg lets a minus sign
// before the number belong to it.  False when the file cannot be described:
// the warning (6, 9) is recorded, or for an extension without a format the
// error (14, 2) is left.
// failure, when given, receives the error that made the description fail
// (before it becomes the warning).
bool UniInfo(std::string_view name, UniFileInfo &info, int32_t maxFiles, bool allowNeg, ErrSaved *failure = nullptr);

void UniOpen(UniFile &uf, const UniFileInfo &info);
void UniImgLoad(UniFile &uf, Qimg *img, int32_t frame, int32_t mode);
void UniSndLoad(UniFile &uf, SndBuf *snd, int32_t start, int32_t mode, int32_t count);

void UniCreate(UniFile &uf, std::string_view name);
void UniSetFrameCount(UniFile &uf, int32_t frames);
void UniSetFrameRate(UniFile &uf, double rate);
void UniSetInterleave(UniFile &uf, int32_t frames);
void UniSetSaveOptions(UniFile &uf, const FFSaveOpts &opts);
void UniAddCustomInfo(UniFile &uf, std::string_view key, std::string_view value);
// Runs at the first write: fixes the kind and access, hands the save options
// over and creates the movie file.
void UniCreateCheck_(UniFile &uf);
void UniImgSave(UniFile &uf, Qimg *img);
// The files that exist now and that writing through the created handle
// would replace: its file, or the members of its sequence from the first
// one on (as long as they follow one another), by device and inode.
struct UniFileId {
    uint64_t dev, ino;
    friend bool operator==(const UniFileId &, const UniFileId &) = default;
};
std::vector<UniFileId> UniOutputFiles(const UniFile &uf);
// Whether writing through the handle replaces the file at path: one of
// outputs (UniOutputFiles of the handle) under any name, or the member its
// numbering gives path's number.
bool UniWritesOver(const UniFile &uf, const std::vector<UniFileId> &outputs, const std::string &path);
void UniSndSave(UniFile &uf, SndBuf *snd);

void UniClose(UniFile &uf);

}  // namespace rix

// The file handle of the exports RixFileOpen and RixFileCreate: one tracked
// block holding the universal file handle and the image loads go through.
struct RixFile {
    rix::UniFile uf;
    Qimg buf;
};
