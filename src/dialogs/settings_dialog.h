// The output settings dialog: output size, colour depth, dithering and the
// codec of a conversion record's video output, with a preview of the source
// files at the chosen size.  It works on a copy of the record and writes it
// back only when the user presses OK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/rixrec.h"
#include "core/value_list.h"
#include "dialogs/ctl_display.h"
#include "dialogs/form_basic.h"

namespace rix::dialogs {

// The texts of the depths the dialog offers, in this order.
struct DepthChoice {
    int32_t bpp;
    const char *text;
};
inline constexpr DepthChoice DepthChoices[] = {{24, "24-bit  (16M colors)"},
                                               {16, "16-bit  (65k colors)"},
                                               {15, "15-bit  (32k colors)"},
                                               {8, "8-bit  (256 colors)"}};

class TfrmSet : public Form {
public:
    explicit TfrmSet(std::string_view caption);
    ~TfrmSet() override;

    Control *panView, *barFrame, *edFrame, *edFilename;
    Control *boxFormat, *labName, *edName, *labCodec, *edCodec, *btnCodec;
    Control *boxSize, *labResX, *edResX, *labX, *labResY, *edResY, *labBPP, *lstBPP;
    Control *radDitherNone, *radDitherLite, *radDitherHeavy;
    Control *btnUndo, *btnOK, *btnCancel;

    RixRec *dataP = nullptr;    // the working record
    RixRec *backupP = nullptr;  // the record as the controls were initialised, for Revert
    const RixList *list = nullptr;
    bool hasFiles = false;
    bool editable = true;
    VList *depthList = nullptr;  // text and bits per pixel of each entry of lstBPP
    Qimg frameImage{};           // the first frame of the file previewed
    TPreview preview;
    bool updating = false;
    bool busy = false;
    int32_t lastPos = -1;  // the track bar position last shown

    void InitControls();
    void WriteControls();
    void WriteCodecName();
    void WriteBPP();
    void WriteDithering();
    void ReadControls();
    void ReadBPP();
    void ReadDithering();
    void DoneControls();

    void edResXExit();
    void edResYExit();
    void lstBPPChange();
    void barFrameChange();
    void btnCodecClick();
    void btnUndoClick();

    void EvFrameChanged();
    std::string GetFileName(int32_t p) const;
    void ShowCurPos(int32_t p);
    void MakePreview();
};

// Frame 1 of a file into image.
void LoadFirstFrame(const std::string &name, Qimg *image);

// The dialog for rec, previewing the files of list; true when the user
// pressed OK (rec then holds the settings chosen).
bool DlgSettings(RixRec &rec, const RixList *list, std::string_view caption, bool editable);

}  // namespace rix::dialogs
