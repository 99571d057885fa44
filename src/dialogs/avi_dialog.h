// The compressor dialog of AVI output: "Select AVI Video Format" lets the
// user choose the video compressor for a frame size and depth and set its
// quality, key-frame rate and data rate; on OK the choice becomes the
// compressor in force.  The compressor list and records belong to the AVI
// codec functions, which the dialog reaches through AviDlgServices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/form_basic.h"
#include "engine/save_options.h"

namespace rix::dialogs {

// What the dialog shows of one compressor of the list.
struct AviDlgEntry {
    int32_t Fcc = 0;
    std::string Name;
    bool Encoder = false;  // it can compress
    bool Usable = false;   // ... the size and depth asked for
    bool CanAbout = false, CanConfigure = false;
    bool QualityFlag = false, KeyFrameFlag = false, DataRateFlag = false;
    int32_t OutWidth = 0, OutHeight = 0, OutBits = 0;  // the output it proposes
};

// The AVI codec functions the dialog calls.
struct AviDlgServices {
    // The compressor list, built if needed; with width, height and bpp all
    // positive each entry is tested for that frame format.
    std::vector<AviDlgEntry> (*List)(int32_t width, int32_t height, int32_t bpp);
    // Builds the list again with the drivers' defaults ("System Defaults").
    void (*Rebuild)();
    // The compressor in force, and making a record the one in force.
    void (*GetCurrent)(AviCodecRec &rec);
    void (*SetCurrent)(const AviCodecRec &rec);
    // The record of list entry index (0-based), with the entry's settings.
    void (*FromEntry)(AviCodecRec &rec, int32_t index);
    // The driver's about box and configuration dialog.
    void (*About)(int32_t fcc);
    void (*Configure)(AviCodecRec &rec);
};
// The services of the AVI layer.
const AviDlgServices &AviDlgServicesOf();

// The dialog's data block: a tracked block with the request and the rows.
struct AviDlgData {
    int32_t Width, Height, Bpp;
    AviCodecRec *pCurCodec;  // the current record, a tracked block of its own
    int32_t RowCount;
    int32_t Rows[256];  // list-box row -> list entry
};

class TfrmDlgAVI : public Form {
public:
    TfrmDlgAVI(const AviDlgServices &services, AviDlgData *data);

    Control *labWhat, *lstWhat, *labCodecs, *lstCodecs;
    Control *labQuality, *barQuality, *labQualityValue;
    Control *chkKFM, *edKFM, *labKFM, *chkDataRate, *edDataRate, *labDataRate;
    Control *btnOK, *btnCancel, *btnConfig, *btnAbout, *Button1;
    Control *boxInfo, *labFCCCap, *labFCC, *labEncodeCap, *labEncode, *labResCap, *labInCap, *labInRes, *labOutCap,
        *labOutRes;

    const AviDlgServices &s;
    AviDlgData *pData;
    std::vector<AviDlgEntry> list;

    void FormActivate();
    void FillList();
    // Selects the list box's row: copy makes the entry the current record.
    void SelectRow(bool copy);
    void ShowInfo(const AviDlgEntry &e);
    void ShowSettings(const AviDlgEntry &e);
    void lstWhatChange();
    void lstCodecsClick();
    void barQualityChange();
    void chkKFMClick();
    void chkDataRateClick();
    void btnConfigClick();
    void btnAboutClick();
    void Button1Click();
    void ReadControls();
    // The list entry of the current record, or -1.
    int32_t CurrentEntry() const;
};

// The request shown as "320x240, 24-bit", or "not supported".
std::string AviResText(int32_t width, int32_t height, int32_t bpp);
// "cvid,  64697663h".
std::string AviFccText(int32_t fcc);

// The dialog; true when OK was pressed (the choice is then in force).
bool DlgAVI(const AviDlgServices &services, int32_t width, int32_t height, int32_t bpp);
// Shows the dialog for a frame format; false when cancelled or when an
// error is pending afterwards.
bool AviSelectVC(const AviDlgServices &services, int32_t width, int32_t height, int32_t bpp);
bool AviSelectVC(int32_t width, int32_t height, int32_t bpp);
// The save options' compressor selection: on acceptance rec takes the
// compressor now in force.
bool AviSaveDialog(AviCodecRec &rec, int32_t width, int32_t height, int32_t bpp);

}  // namespace rix::dialogs
