// The conversion record behind the opaque RixRec of the public header.
#pragma once

#include <cstdint>

#include "api/predict.h"
#include "engine/save_options.h"
#include "rix.h"

namespace rix {
struct SrcReq;
struct ConFuncReq;
}  // namespace rix

enum : int32_t { rsIdle = 0, rsPreparing = 1, rsPalette = 2, rsSaving = 3 };

inline constexpr int32_t RixNameMax = 255;
inline constexpr int32_t RixCustomMax = 16;

struct RixCustomInfo {
    char id[5];
    char text[RixNameMax + 1];
};

// Plain data: the record is a tracked block and the output settings dialog
// works on copies of it.
struct RixRec {
    int32_t outCountHint;
    int32_t vidFmt;
    char vidName[RixNameMax + 1];
    bool nameRefused;  // the last output names given were refused: no output is usable
    int32_t width;
    int32_t height;
    int32_t keepSize;
    int32_t bpp;
    int32_t dithering;
    double frameRate;
    int32_t keepDuration;
    int32_t direction;
    int32_t forceCompat;
    rix::FFSaveOpts vidSave;
    int32_t audFmt;
    char audName[RixNameMax + 1];
    RixWaveFormat audFormat;
    RixVideoSource videoSourceCB;
    RixVideoFunction videoFuncCB;
    RixAudioSource audioSourceCB;
    RixAudioFunction audioFuncCB;
    RixProgress progressCB;
    RixError errorCB;
    int32_t cbKind;
    rix::SrcReq *srcReq;
    rix::ConFuncReq *funcReq;
    int32_t curFrame;
    int32_t curSample;
    int32_t needPalette;
    int32_t abortFlag;
    int32_t state;
    rix::api::Predictor framePredict;
    int32_t doneFrames;
    double videoTime;
    rix::api::Predictor samplePredict;
    int32_t doneSamples;
    double audioTime;
    RixCustomInfo customInfo[RixCustomMax];
    int32_t customCount;
};

namespace rix::api {

// Copies a host string into a record field, cut to 255 characters.
void RecSetName(char (&field)[RixNameMax + 1], const char *value);
void ResetRixRec(RixRec &rec);

}  // namespace rix::api
