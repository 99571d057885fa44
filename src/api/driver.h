// The conversion driver: RixConvert, its internal callbacks into the
// conversion run, and the library's copies of what the host names in its
// source callbacks.
#pragma once

#include <cstdint>

#include "api/rixrec.h"
#include "rix.h"
#include "sound/sound_buffer.h"

namespace rix::api {

// Process-wide while RixConvert runs: the record being converted (the
// conversion run passes its callbacks no record) and the library's copies of
// the source names and image, released when RixConvert ends.
struct DriverState {
    RixRec *CurrentRec;
    RixProgress CurrentProgressCB;
    char *VideoName;  // "rixmain.RixSrcSetFile.destStrP"
    char *AudioName;
    Qimg SrcImage;
    SndConverter AudioConv;  // the sound of the current audio source into the output's format
    bool InSource;           // a host source callback is running
    bool Converting;         // RixConvert runs on CurrentRec
};
// The state of the conversion the calling thread runs.
DriverState &Drv();

// Sizes enlarged to the next multiples of 16.
void MakeCompatibleRes(int32_t &w, int32_t &h);
// The writable format of a name's extension, or NoValue.
int32_t GetFileFmtID(const char *name);
// The body of RixConvert: the passes of one conversion of rec, with the
// progress calls around them; leaves the conversion's status.
void ConvertRecord_(RixRec &rec);
// Releases the source copies of the last conversion.
void DriverReleaseSources();

}  // namespace rix::api
