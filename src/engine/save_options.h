// The options of all writers, kept at once so that switching the output
// format does not lose the settings of another format.  The setters change
// the options of the current format only; FFSavePrepare reduces the record
// to the prepared values of the current format, and FFSaveHandOver gives
// those to the format's module before a file of it is created.
#pragma once

#include <cstdint>
#include <string>

#include "formats/avi_codec.h"

namespace rix {

struct FFSaveOpts {
    int32_t Valid;         // the record holds options (set by FFSaveReset)
    int32_t HasDialog;     // the current format has options to edit
    int32_t Fmt;           // current output format
    int32_t Codec;         // prepared: the current format's compression
    int32_t Quality;       // prepared: JPEG quality, Ogg Vorbis quality
    int32_t DataRate;      // prepared: MPEG data rate
    int32_t KeyFrameRate;  // prepared: VOZ key-frame rate
    int32_t TGACodec;      // 0 raw, else run-length encoded
    int32_t TIFFCodec;     // 1 none, 5 LZW, 7 JPEG, 32773 PackBits, 32946 Deflate
    int32_t SGICodec;      // 0 raw, else run-length encoded
    int32_t RASCodec;      // 0 raw, else run-length encoded
    int32_t PNMCodec;      // 0 binary, else ASCII
    int32_t VOZCodec;      // 0 VOZ-BEST, 1 VOZ-FAST
    int32_t PNGLevel;      // 0..9
    int32_t MPEGType;      // 1 MPEG-1, 2 MPEG-2
    AviCodecRec AviCodec;  // compressor "cvid" by default
    int32_t JPEGQuality;   // percent
    int32_t VOZKeyFrameRate;
    int32_t MPEGDataRate;  // kilobits per second
    int32_t OGGQuality;    // Ogg Vorbis VBR quality in percent (-10 .. 100; 40 is Vorbis quality 0.4)
};

void FFSaveReset(FFSaveOpts &opts);
void FFSaveSetFormat(FFSaveOpts &opts, int32_t id);
// Whether a format has options (and so a dialog).
bool FFSaveFormatHasOptions(int32_t id);

// Setters of the current format's option; ignored for formats without it.
void FFSaveSetCodec(FFSaveOpts &opts, int32_t codec);
void FFSaveSetQuality(FFSaveOpts &opts, int32_t quality);
void FFSaveSetKeyFrameRate(FFSaveOpts &opts, int32_t frames);
void FFSaveSetDataRate(FFSaveOpts &opts, int32_t rate);

// Shows the current format's option dialog; true when accepted, for formats
// without options, and when the dialog failed.
bool FFSaveDlg(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp);
// Fills the prepared fields and returns the depth the writer takes (NoValue
// for a format without a depth row, 0 when the AVI compressor refuses).
int32_t FFSavePrepare(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp);
std::string FFSaveCodecName(const FFSaveOpts &opts);
// Gives the prepared options of a valid record to the module of its format
// (through the module table of the format registry).
void FFSaveHandOver(const FFSaveOpts &opts);

// The services of the AVI compressor layer and of the format option dialogs
// that the save options call.  They are filled in one place,
// FFSaveServicesOf() in save_options.cpp, when those modules are built; a
// service not filled answers (4, 2) "Not supported.".
struct FFSaveServices {
    // Selects the compressor with that code; the record takes its defaults.
    void (*AviSelect)(AviCodecRec &rec, int32_t fourcc);
    void (*AviSetKeyFrameRate)(AviCodecRec &rec, int32_t frames);
    void (*AviSetQuality)(AviCodecRec &rec, int32_t quality);
    void (*AviSetDataRate)(AviCodecRec &rec, int32_t rate);
    // Makes the record's compressor the one in force.
    void (*AviMakeCurrent)(const AviCodecRec &rec);
    // Sets the compressor in force up for width x height at rec.bpp; the
    // record takes back the settings now in force; returns the accepted depth.
    int32_t (*AviSetup)(AviCodecRec &rec, int32_t width, int32_t height);
    std::string (*AviName)(const AviCodecRec &rec);
    // The compressor selection dialog; true when accepted (rec takes the choice).
    bool (*AviDialog)(AviCodecRec &rec, int32_t width, int32_t height, int32_t bpp);
    // The option dialog of a format other than AVI, bound to its fields.
    bool (*FormatDialog)(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp);
};
const FFSaveServices &FFSaveServicesOf();

}  // namespace rix
