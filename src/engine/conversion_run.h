// The conversion run: asks the video source routine for sources one after
// another, reads their frames through the universal file layer, hands each
// frame to the video function, maps frame rates, writes the frames and, after
// each written frame, moves the matching stretch of sound from the audio
// sources to the audio output.  The driver installs the routines and settings
// and calls ConStart once per pass.
#pragma once

#include <cstdint>
#include <string>

#include "engine/save_options.h"
#include "rix.h"

namespace rix {

struct UniFileInfo;

// Kinds of a source request.
enum : int32_t { skSilence = 0, skFile = 1, skDescribed = 2, skImage = 3 };

// Abort codes: 1 abort and delete the outputs, 2 stop and keep them.
enum : int32_t { caRunning = 0, caAbort = 1, caStop = 2 };

// One source request, filled by the source routine.
struct SrcReq {
    int32_t Block;
    const void *Src;  // skFile: the file name text; skDescribed: a UniFileInfo; skImage: a Qimg
    int32_t SrcKind;
    int32_t Start;      // first frame (1-based) or sample (0-based), or NoValue
    int32_t Len;        // frames or samples, or NoValue
    double StartTime;   // seconds, or NoValue
    double LenTime;     // seconds, or NoValue
    int32_t Repeat;     // video: times each frame is passed on
    double FrameRate;   // video: rate to assume for the source, or NoValue
    int32_t Direction;  // video: -1 plays backwards
    int32_t MaxFiles;
    bool AllowNeg;
    bool Finished;
};

// The hand-over record of the video and audio functions.
struct ConFuncReq {
    int32_t Position;  // frames passed to the video function so far, from 0
    Qimg *InImg;       // a copy of the frame
    Qimg *WorkImg;     // a spare image
    SndBuf *InSnd;     // the samples just read
    SndBuf *WorkSnd;   // a spare buffer
    Qimg *OutImg;      // set by the video function: the image to write, or nil
    SndBuf *OutSnd;    // set by the audio function: the buffer to write, or nil
    bool SourceEnds;   // InSnd holds the last samples of its source
};

struct ConProgressRec {
    int32_t Frames;
    double VideoTime;
    int32_t Samples;
    double AudioTime;
};

struct ConResult {
    int32_t Frames;
    int32_t Samples;
    std::string VideoName;
    std::string AudioName;
};

using ConSourceFn = void (*)(SrcReq &req);
using ConFuncFn = void (*)(ConFuncReq &req);
using ConProgressFn = void (*)(const ConProgressRec &report);
// The error routine: the name of the input that failed, and the answer.
using ConErrorFn = void (*)(const std::string &path, int32_t &answer);

void ConSetVideoSource(ConSourceFn r);
void ConSetAudioSource(ConSourceFn r);
void ConSetVideoFunc(ConFuncFn r);
void ConSetAudioFunc(ConFuncFn r);
void ConSetCallbacks(ConProgressFn progress, ConErrorFn error);
void ConSetFrameCount(int32_t n);
void ConSetFrameRate(bool keepDuration, double rate);
void ConAddCustomInfo(std::string_view key, std::string_view value);
void ConSetAbort(int32_t code);
int32_t ConGetAbort();

// Runs one pass; either name may be empty (no such output).  opts may be nil
// (the palette pass writes nothing).
void ConStart(const std::string &videoName, const std::string &audioName, const FFSaveOpts *opts, ConResult &result);
void ConCloseAll();
void ConDone();
void ConCleanup();

}  // namespace rix
