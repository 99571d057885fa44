// RixAlloc and RixFree: the conversion record with its defaults.
#include <cstring>

#include "api/call_frame.h"
#include "api/driver.h"
#include "api/rixrec.h"
#include "core/memory.h"

namespace rix::api {

void RecSetName(char (&field)[RixNameMax + 1], const char *value)
{
    const size_t n = value ? strnlen(value, RixNameMax) : 0;
    if (n) std::memcpy(field, value, n);
    field[n] = '\0';
}

void ResetRixRec(RixRec &rec)
{
    TraceScope scope("Common.ResetRixRec");
    rec.outCountHint = 1;
    rec.vidFmt = NoValue;
    rec.vidName[0] = '\0';
    rec.nameRefused = false;
    rec.keepSize = RIX_TRUE;
    rec.width = 320;
    rec.height = 240;
    rec.bpp = 24;
    rec.dithering = 0;
    rec.frameRate = 30.0;
    rec.keepDuration = RIX_FALSE;
    rec.direction = 1;
    rec.forceCompat = RIX_FALSE;
    FFSaveReset(rec.vidSave);
    rec.audFmt = NoValue;
    rec.audName[0] = '\0';
    rec.audFormat = RixWaveFormat{1, 2, 44100, 44100 * 4, 4, 16, 0};
    rec.videoSourceCB = nullptr;
    rec.videoFuncCB = nullptr;
    rec.audioSourceCB = nullptr;
    rec.audioFuncCB = nullptr;
    rec.progressCB = nullptr;
    rec.errorCB = nullptr;
    rec.cbKind = 0;
    rec.srcReq = nullptr;
    rec.funcReq = nullptr;
    rec.curFrame = 0;
    rec.curSample = 0;
    rec.needPalette = RIX_FALSE;
    rec.abortFlag = RIX_FALSE;
    rec.state = rsIdle;
    Predict_Start(rec.framePredict);
    rec.doneFrames = 0;
    rec.videoTime = 0;
    Predict_Start(rec.samplePredict);
    rec.doneSamples = 0;
    rec.audioTime = 0;
    rec.customCount = 0;
}

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" RixRec *RIXAPI RixAlloc(void)
{
    return ApiCallR<RixRec *>("rixmain.RixAlloc", nullptr, [] {
        RixRec *rec = nullptr;
        // Exports open no monitoring frame, so a failed allocation is
        // recorded but does not unwind: test the result.
        if (MemAlloc(rec, sizeof(RixRec), 488, "rixmain.RixAlloc.dataP") != 0) return static_cast<RixRec *>(nullptr);
        std::memset(static_cast<void *>(rec), 0, sizeof(RixRec));
        ResetRixRec(*rec);
        ApiLine("RixAlloc: ", LogPtr(rec));
        return rec;
    });
}

extern "C" void RIXAPI RixFree(RixRec *rec)
{
    ApiCall("rixmain.RixFree", [&] {
        // The final progress call of a conversion already sees the record
        // idle; the record must still outlive it.
        if (!rec || rec->state != rsIdle || (Drv().Converting && Drv().CurrentRec == rec)) return;
        ApiLine("RixFree: ", LogPtr(rec));
        MemFreeP(rec);
    });
}
