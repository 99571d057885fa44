// AVI compressors: the list of installed video compressors with what each
// can do, the compressor in force for the next AVI file with its settings
// (quality, key-frame rate, data rate, bit depth and the driver's private
// state), the tests whether a compressor can take a frame size and depth,
// the fallbacks when it cannot, and the compression options handed to the
// AVI file services.  Part of the AVI module (FF_AVI); the save options
// keep a compressor record of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vfw/vfw.h"

namespace rix {

// The most bytes of driver state a record carries (the drivers of the
// platform need far less).
inline constexpr int32_t AviCodecStateMax = 64;
inline constexpr int32_t AviCodecsMax = 256;

// One compressor.  Plain data: the list, the save options, each AVI file
// being written and the compressor in force hold copies of it, so the
// driver state is carried in the record itself.
struct AviCodecRec {
    int32_t number;      // 1-based position in the list (0: not from the list)
    int32_t fccHandler;  // four-character code (FourCC, first character in the low byte)
    char name[17];       // the driver's short name
    char description[129];
    int32_t canAbout;      // the driver has an about box
    int32_t canConfigure;  // ... and a configuration dialog
    int32_t qualityFlag;   // VIDCF_QUALITY
    int32_t keyFrameFlag;  // VIDCF_TEMPORAL
    int32_t dataRateFlag;  // VIDCF_CRUNCH or VIDCF_QUALITY
    int32_t encoder;       // it can compress
    int32_t usable;        // it can compress the size and depth last asked for
    int32_t outWidth, outHeight, outBits;
    int32_t bpp;           // the input depth used for it (8, 15, 16 or 24)
    int32_t keyFrameRate;  // frames between key frames (0: none forced)
    int32_t dataRate;      // kilobytes per second (0: none)
    int32_t quality;       // 0..100
    int32_t stateSize;     // bytes of cLpParms in use
    uint8_t cLpParms[AviCodecStateMax];
};

// The list: records 0..count-1 ("Uncompressed" last), followed by a zeroed
// record.  Built on first use.
void AviCodecsInit();
void AviCodecsRecFree();
// Builds the list if needed; when width, height and bpp are positive each
// entry is tested for that frame format (usable, out fields).  Returns the
// count and the list.
int32_t AviCodecList(const AviCodecRec **list, int32_t width, int32_t height, int32_t bpp);
int32_t AviCodecFind(int32_t fcc);  // index in the list, or -1
// The record of a compressor code: the list entry when there is one, else a
// record with only the code (and the driver's defaults when it opens); the
// depth is the first of 24, 16, 8 the driver takes at 320 x 240.
void AviCodecFill(AviCodecRec &rec, int32_t fcc);
void AviCodecSetCurrent(const AviCodecRec &rec);
void AviCodecGetCurrent(AviCodecRec &rec);
void AviCodecSetKeyRate(AviCodecRec &rec, int32_t frames);
void AviCodecSetQuality(AviCodecRec &rec, int32_t quality);
void AviCodecSetDataRate(AviCodecRec &rec, int32_t rate);
void AviCodecKeyFrameRate(int32_t fcc, int32_t &out);
void AviCodecQuality(int32_t fcc, int32_t &out);
void AviCodecAbout(int32_t fcc);
void AviCodecConfigure(AviCodecRec &rec);
// The name of the compressor a record names, for the save options.
std::string AviCodecName(const AviCodecRec &rec);

// Chooses the compressor in force for a frame format; with fallbacks to
// Cinepak at 24 bits and then full frames.  Raises what the last attempt
// left.
void AviSetVC_(int32_t width, int32_t height, int32_t bpp);
void AviSetVC(int32_t width, int32_t height, int32_t bpp, bool dialog);
bool AviSelectVC(int32_t width, int32_t height, int32_t bpp);
// The compression options built from the compressor in force.
const platform::AVICOMPRESSOPTIONS &AviCompressOptions();
bool AviCodecFullFrames();

// Internal.
bool AviCodecCheck_(int32_t fcc, int32_t width, int32_t height, int32_t &outBits, int32_t &outHeight, int32_t &outWidth,
                    int32_t bpp);
bool AviCodecCanEncode_(int32_t fcc, const platform::BITMAPINFO &header);
bool AviCodecCanEncodeEx_(int32_t fcc, int32_t width, int32_t height, int32_t bpp);
void AviCodecIsEncoder_(int32_t fcc, int32_t &out);
void AviMakeCmpsOptions_();
platform::LRESULT ICOpenAndSendMessage_(int32_t fcc, uint32_t message, intptr_t p1, intptr_t p2);
int32_t ICGetStateSize_(int32_t fcc);
void ICGetState_(int32_t fcc, void *buffer, int32_t size);
platform::LRESULT ICCompressGetFormat_(platform::HIC driver, const platform::BITMAPINFO *in, platform::BITMAPINFO *out);

// The save options' services of the AVI layer.
void AviSaveSelect(AviCodecRec &rec, int32_t fcc);
int32_t AviSaveSetup(AviCodecRec &rec, int32_t width, int32_t height);

}  // namespace rix
