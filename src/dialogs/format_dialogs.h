// The option dialogs of the output formats: a choice among a few named
// values (TGA, TIFF, SGI, Sun raster, PNM), one value on a slider (JPEG
// quality, PNG level), the VOZ settings and the MPEG settings.  Each is
// modal, edits a copy of its description and gives it back only when the
// user presses OK.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/ctl_slider.h"
#include "dialogs/form_basic.h"
#include "engine/save_options.h"

namespace rix::dialogs {

inline constexpr int32_t ChoiceMax = 5;

struct ChoiceDesc {
    std::string Caption;
    int32_t Count = 0;  // clamped to 1..5
    std::string Items[ChoiceMax];
    int32_t Values[ChoiceMax] = {};
    int32_t Value = 0;
};

struct SliderDesc {
    std::string FormCaption, GroupCaption;
    double Min = 0, Max = 100, Step = 1, Page = 1;
    int32_t Decimals = 0;
    double Value = 0;
};

struct VozDesc {
    std::string Caption;
    std::string Items[2];
    int32_t Values[2] = {};
    int32_t Codec = 0;
    int32_t KeyFrameRate = 0;
};

struct MpegDesc {
    std::string Caption;
    int32_t Type = 1;  // 1 MPEG-1, 2 MPEG-2
    int32_t MinRate = 0, MaxRate = 0;
    int32_t Rate = 0;  // kilobits per second
};

// The data-rate presets of the MPEG dialog; "Custom" (no rate) last.
struct MpegPreset {
    const char *Text;
    int32_t Kbits;  // -1: Custom
};
inline constexpr MpegPreset MpegPresets[] = {{"MPEG-1 Standard", 1125},
                                             {"MPEG-2 Standard", 4882},
                                             {"300 kilobytes/sec (CDROM 2x)", 2400},
                                             {"600 kilobytes/sec (CDROM 4x)", 4800},
                                             {"1200 kilobytes/sec (CDROM 8x)", 9600},
                                             {"28 kilobits/sec (28k modem)", 28},
                                             {"56 kilobits/sec (V90 modem)", 56},
                                             {"64 kilobits/sec (ISDN-1)", 64},
                                             {"128 kilobits/sec (ISDN-2)", 128},
                                             {"Custom", -1}};

// ------------------------------------------------------------ the forms

class TfrmDlgSelect : public Form {
public:
    explicit TfrmDlgSelect(const ChoiceDesc &d);
    Control *radOpt, *btnOK, *btnCancel;
    ChoiceDesc desc;
    // The value of the item selected (the index clamped to the items).
    int32_t SelectedValue() const;
};

class TfrmDlgOne : public Form {
public:
    explicit TfrmDlgOne(const SliderDesc &d);
    ~TfrmDlgOne() override;
    Control *GroupBox1, *edValue, *ScrollBar1, *btnOK, *btnCancel;
    Slider slider;
};

class TfrmDlgVOZ : public Form {
public:
    explicit TfrmDlgVOZ(const VozDesc &d);
    Control *radCompr, *boxKFM, *labKFM, *edKFM, *labFrames, *btnOK, *btnCancel;
    VozDesc desc;
    void Read(VozDesc &out) const;
};

class TfrmDlgMPG : public Form {
public:
    TfrmDlgMPG(const MpegDesc &d, bool mpeg2Enabled);
    Control *boxFormat, *radMpeg1, *radMpeg2, *boxRate, *labPresets, *lstPresets;
    Control *edBytes, *labBytes, *edBits, *labBits, *btnOK, *btnCancel;
    MpegDesc desc;
    void ShowRate();
    void lstPresetsChange();
    void edBitsExit();
    void edBytesExit();
    void Read(MpegDesc &out) const;

private:
    int32_t Clamp_(int64_t rate) const;
    // Both edits show the rate.
    void ShowEdits_();
};

// ------------------------------------------------------------ entry points

// Each shows its dialog and writes the description back only on OK; true
// when the user accepted.  An error recorded while the dialog ran is shown
// in an error box afterwards (and stays the last error).
bool DlgChoose(ChoiceDesc &d);
bool DlgOne(SliderDesc &d);
bool DlgVOZ(VozDesc &d);
bool DlgMPG(MpegDesc &d);

bool FFDlgTGA(int32_t &codec);
bool FFDlgTIFF(int32_t &codec);
bool FFDlgSGI(int32_t &codec);
bool FFDlgRAS(int32_t &codec);
bool FFDlgPNM(int32_t &codec);
bool FFDlgJPEG(int32_t &quality);
bool FFDlgPNG(int32_t &level);
bool FFDlgVOZ(int32_t &codec, int32_t &keyFrameRate);
bool FFDlgMPEG(int32_t &type, int32_t &rate);

// The save options' dialog of a format other than AVI, bound to its fields.
bool FFFormatDialog(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp);

}  // namespace rix::dialogs
