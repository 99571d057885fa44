// The options of all writers, kept at once so that switching the output
// format does not lose the settings of another format.
#pragma once

#include <cstdint>

namespace rix {

// The AVI compressor in force: its four-character code and the settings that
// are handed to it.
struct AviCodecRec {
    int32_t fccHandler;
    int32_t keyFrameRate;
    int32_t dataRate;
    int32_t quality;
    int32_t bpp;
};

struct FFSaveOpts {
    int32_t Valid;
    int32_t HasDialog;
    int32_t Fmt;
    int32_t Codec;
    int32_t Quality;
    int32_t DataRate;
    int32_t KeyFrameRate;
    int32_t TGACodec;
    int32_t TIFFCodec;
    int32_t SGICodec;
    int32_t RASCodec;
    int32_t PNMCodec;
    int32_t VOZCodec;
    int32_t PNGLevel;
    int32_t MPEGType;
    AviCodecRec AviCodec;
    int32_t JPEGQuality;
    int32_t VOZKeyFrameRate;
    int32_t MPEGDataRate;
};

void FFSaveReset(FFSaveOpts &opts);

}  // namespace rix
