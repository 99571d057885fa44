/*
 * Runs the modal dialog that picks an AVI compressor and its settings, working on a scratch record
 * until OK. DlgAVI allocates a data block, shows the form, and on OK has ReadControls write the
 * controls into the record and put it in force. On activation the form fetches the list and the
 * current record, FillList maps the rows that pass the filter to list indexes, and SelectRow turns
 * a row back into an entry and shows it. That mapping holds for one list and one filter, so
 * FillList must run after a change of either and before SelectRow. Cancel skips ReadControls, so
 * the scratch record is simply dropped.
 */
#include "dialogs/avi_dialog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "formats/avi_codec.h"
#include "formats/format.h"

namespace rix::dialogs {

namespace {

enum : int32_t { locData = 1, locCurCodec = 2, locServices = 3 };

constexpr const char *Waiting = "   Retrieving codec info, please wait...";
constexpr const char *NoCodec = "No compatible codec can be found.";

// The list entries as the dialog shows them.
std::vector<AviDlgEntry> List_(int32_t width, int32_t height, int32_t bpp)
{
    // The records stay with the codec functions; copying names and flags into out keeps the
    // dialog's list usable after Rebuild makes a new one.
    const AviCodecRec *list = nullptr;
    const int32_t n = AviCodecList(&list, width, height, bpp);
    std::vector<AviDlgEntry> out;
    for (int32_t i = 0; i < n && list; ++i) {
        const AviCodecRec &r = list[i];
        AviDlgEntry e;
        e.Fcc = r.fccHandler;
        e.Name = AviCodecName(r);
        e.Encoder = r.encoder != 0;
        e.Usable = r.usable != 0;
        e.CanAbout = r.canAbout != 0;
        e.CanConfigure = r.canConfigure != 0;
        e.QualityFlag = r.qualityFlag != 0;
        e.KeyFrameFlag = r.keyFrameFlag != 0;
        e.DataRateFlag = r.dataRateFlag != 0;
        e.OutWidth = r.outWidth;
        e.OutHeight = r.outHeight;
        e.OutBits = r.outBits;
        out.push_back(std::move(e));
    }
    return out;
}

// An index outside the list leaves rec untouched. The list is fetched anew here, so index has to
// count entries in the same order as the result of List_.
void FromEntry_(AviCodecRec &rec, int32_t index)
{
    const AviCodecRec *list = nullptr;
    const int32_t n = AviCodecList(&list, 0, 0, 0);
    if (list && index >= 0 && index < n) rec = list[index];
}

// The initialisers are positional: their order must follow the members of AviDlgServices.
constexpr AviDlgServices Services{
    List_,               // List
    AviCodecsInit,       // Rebuild
    AviCodecGetCurrent,  // GetCurrent
    AviCodecSetCurrent,  // SetCurrent
    FromEntry_,          // FromEntry
    AviCodecAbout,       // About
    AviCodecConfigure,   // Configure
};

// The form calls these pointers without testing them, so DlgAVI refuses a table with a gap before
// anything is allocated.
bool Complete_(const AviDlgServices &s)
{
    return s.List && s.Rebuild && s.GetCurrent && s.SetCurrent && s.FromEntry && s.About && s.Configure;
}

// Upper-cases each of the four bytes in place, so codes that differ only in case compare equal:
// 0x64697663 (cvid) becomes 0x44495643 (CVID). The unsigned char cast matters because toupper is
// undefined for negative values other than EOF.
int32_t Upper_(int32_t fcc)
{
    uint32_t v = static_cast<uint32_t>(fcc), r = 0;
    for (int i = 0; i < 4; ++i)
        r |= static_cast<uint32_t>(std::toupper(static_cast<unsigned char>((v >> (8 * i)) & 0xFF))) << (8 * i);
    return static_cast<int32_t>(r);
}

}  // namespace

// The table is a constant of static life, so the reference a form keeps to it does not go stale.
const AviDlgServices &AviDlgServicesOf()
{
    return Services;
}

std::string AviResText(int32_t width, int32_t height, int32_t bpp)
{
    // One zero is enough: 640, 480, 0 gives "not supported", while 640, 480, 16 gives "640x480,
    // 16-bit".
    if (width == 0 || height == 0 || bpp == 0) return "not supported";
    return std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(bpp) + "-bit";
}

std::string AviFccText(int32_t fcc)
{
    // Eight digits and the terminator fit easily; the unsigned cast prints a code with its top bit
    // set as plain hex.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(fcc));
    std::string chars = FourCCToStr(fcc);
    return chars + ",  " + hex + "h";
}

// Keeps a reference to services and the bare data pointer, so both must outlive the form. No
// service is called here: the lists stay empty until FormActivate. The handlers capture this, so
// the form must stay at its address.
TfrmDlgAVI::TfrmDlgAVI(const AviDlgServices &services, AviDlgData *data) : Form("frmDlgAVI"), s(services), pData(data)
{
    Caption = "Select AVI Video Format";
    Bounds = {0, 0, 500, 384};
    Form &f = *this;
    lstWhat = MakeCtl(f, nullptr, CtlKind::ComboBox, "lstWhat", {8, 26, 344, EditHeight});
    // A label is given the control it belongs to, so that control has to be created first; the
    // same holds for the labels below that name one.
    labWhat = MakeLabel(f, nullptr, "labWhat", {8, 8, 344, LineHeight}, "&Show:", lstWhat);
    lstCodecs = MakeCtl(f, nullptr, CtlKind::ListBox, "lstCodecs", {8, 76, 344, 104});
    labCodecs = MakeLabel(f, nullptr, "labCodecs", {8, 58, 344, LineHeight}, "&Compressor:", lstCodecs);

    barQuality = MakeCtl(f, nullptr, CtlKind::ScrollBar, "barQuality", {160, 190, 144, 22});
    labQuality = MakeLabel(f, nullptr, "labQuality", {8, 190, 150, 22}, "Compression &Quality:", barQuality);
    labQualityValue = MakeLabel(f, nullptr, "labQualityValue", {310, 190, 42, 22}, "");
    chkKFM = MakeCtl(f, nullptr, CtlKind::CheckBox, "chkKFM", {8, 218, 150, CheckHeight}, "&Key Frame Every");
    edKFM = MakeCtl(f, nullptr, CtlKind::Edit, "edKFM", {160, 217, 68, EditHeight});
    labKFM = MakeLabel(f, nullptr, "labKFM", {234, 217, 118, EditHeight}, "frames");
    chkDataRate = MakeCtl(f, nullptr, CtlKind::CheckBox, "chkDataRate", {8, 246, 150, CheckHeight}, "&Data Rate");
    edDataRate = MakeCtl(f, nullptr, CtlKind::Edit, "edDataRate", {160, 245, 68, EditHeight});
    labDataRate = MakeLabel(f, nullptr, "labDataRate", {234, 245, 118, EditHeight}, "kB/sec");

    btnOK = MakeButton(f, nullptr, "btnOK", {364, 26, 128, ButtonHeight}, "OK", mrOk);
    btnCancel = MakeButton(f, nullptr, "btnCancel", {364, 60, 128, ButtonHeight}, "Cancel", mrCancel);
    btnConfig = MakeButton(f, nullptr, "btnConfig", {364, 110, 128, ButtonHeight}, "Con&figure...");
    btnAbout = MakeButton(f, nullptr, "btnAbout", {364, 144, 128, ButtonHeight}, "&About...");
    Button1 = MakeButton(f, nullptr, "Button1", {364, 190, 128, ButtonHeight}, "System Defaults...");
    btnOK->Default = true;
    btnCancel->Cancel = true;

    boxInfo = MakeCtl(f, nullptr, CtlKind::GroupBox, "boxInfo", {8, 278, 484, 98}, "Codec Information");
    labFCCCap = MakeLabel(f, boxInfo, "labFCCCap", {12, 22, 118, 20}, "FourCC:");
    labFCC = MakeLabel(f, boxInfo, "labFCC", {132, 22, 320, 20}, "");
    labEncodeCap = MakeLabel(f, boxInfo, "labEncodeCap", {12, 44, 118, 20}, "Encoder:");
    labEncode = MakeLabel(f, boxInfo, "labEncode", {132, 44, 320, 20}, "");
    labResCap = MakeLabel(f, boxInfo, "labResCap", {12, 66, 118, 20}, "Image Resolution:");
    labInCap = MakeLabel(f, boxInfo, "labInCap", {132, 66, 46, 20}, "Before:");
    labInRes = MakeLabel(f, boxInfo, "labInRes", {180, 66, 112, 20}, "");
    labOutCap = MakeLabel(f, boxInfo, "labOutCap", {296, 66, 40, 20}, "After:");
    labOutRes = MakeLabel(f, boxInfo, "labOutRes", {338, 66, 118, 20}, "");

    OnActivate = [this] { FormActivate(); };
    lstWhat->OnChange = [this] { lstWhatChange(); };
    lstCodecs->OnClick = [this] { lstCodecsClick(); };
    barQuality->OnChange = [this] { barQualityChange(); };
    chkKFM->OnClick = [this] { chkKFMClick(); };
    chkDataRate->OnClick = [this] { chkDataRateClick(); };
    btnConfig->OnClick = [this] { btnConfigClick(); };
    btnAbout->OnClick = [this] { btnAboutClick(); };
    Button1->OnClick = [this] { Button1Click(); };
    ActiveControl = lstCodecs;
}

// Ignores case, and with duplicate codes the first entry wins. The result indexes list, not the
// list box; Rows translates between the two.
int32_t TfrmDlgAVI::CurrentEntry() const
{
    const int32_t fcc = Upper_(pData->pCurCodec->fccHandler);
    for (size_t i = 0; i < list.size(); ++i)
        if (Upper_(list[i].Fcc) == fcc) return static_cast<int32_t>(i);
    return -1;
}

void TfrmDlgAVI::FormActivate()
{
    TraceScope scope("wDlgAvi.FormActivate");
    // The placeholder goes in before the list is fetched, which may take a while; FillList
    // replaces it.
    lstCodecs->SetItems({Waiting});
    lstWhat->SetItems(
        {"Codecs compatible with current settings", "All compression capable codecs", "All installed codecs"});
    lstWhat->SetItemIndex(0);
    for (Control *l : {labFCC, labEncode, labInRes, labOutRes}) l->SetCaption("");
    SetBusyCursor();
    list = s.List(pData->Width, pData->Height, pData->Bpp);
    SetDefaultCursor();
    AviCodecRec &cur = *pData->pCurCodec;
    // Must come before CurrentEntry, which searches for the handler code held in this record.
    s.GetCurrent(cur);
    if (!list.empty()) {
        // A compressor that is not in the list gives -1, which max turns into entry 0.
        const int32_t at = std::max(CurrentEntry(), 0);
        // The entry becomes the current record with the settings in force.
        const AviCodecRec kept = cur;
        // This overwrites the whole record, so the three settings in force are put back from kept
        // afterwards.
        s.FromEntry(cur, at);
        cur.quality = kept.quality;
        cur.keyFrameRate = kept.keyFrameRate;
        cur.dataRate = kept.dataRate;
    }
    FillList();
    lstCodecs->SetFocus();
    // No copy here: copying would replace the settings just restored with the entry's own.
    SelectRow(false);
}

// Rebuilds the box and Rows together. With entries 0 and 2 usable and entry 1 not, filter 0 gives
// Rows 0, 2; if entry 2 is current, row 1 is selected.
void TfrmDlgAVI::FillList()
{
    const int32_t what = lstWhat->ItemIndex;
    std::vector<std::string> names;
    pData->RowCount = 0;
    const int32_t current = CurrentEntry();
    int32_t select = -1;
    // Rows holds 256 indexes; entries beyond that many accepted ones are left out of the box.
    for (size_t i = 0; i < list.size() && pData->RowCount < 256; ++i) {
        const AviDlgEntry &e = list[i];
        // Filter 0 wants usable entries, filter 1 encoders, and filter 2 passes both tests and
        // shows the whole list.
        if (what == 0 && !e.Usable) continue;
        if (what == 1 && !e.Encoder) continue;
        if (static_cast<int32_t>(i) == current) select = pData->RowCount;
        pData->Rows[pData->RowCount++] = static_cast<int32_t>(i);
        names.push_back(e.Name);
    }
    lstCodecs->SetItems(names);
    // A current entry hidden by the filter falls back to row 0, an empty box to -1. It follows
    // SetItems because an index is checked against the items present.
    lstCodecs->SetItemIndex(names.empty() ? -1 : std::max(select, 0));
}

void TfrmDlgAVI::SelectRow(bool copy)
{
    const int32_t row = lstCodecs->ItemIndex;
    // An empty box arrives here with row -1. Returning early keeps Rows from being read out of
    // bounds and leaves the record as it was.
    if (row < 0 || row >= pData->RowCount) {
        for (Control *c : {btnConfig, btnAbout}) c->SetEnabled(false);
        MessageDlg(NoCodec, Caption, IconKind::Information, {{"OK", mrOk}}, 0, 0);
        return;
    }
    const int32_t index = pData->Rows[row];
    const AviDlgEntry &e = list[static_cast<size_t>(index)];
    btnConfig->SetEnabled(e.CanConfigure);
    btnAbout->SetEnabled(e.CanAbout);
    ShowInfo(e);
    // Comes before ShowSettings, which reads its values from the record and not from the entry.
    if (copy) s.FromEntry(*pData->pCurCodec, index);
    ShowSettings(e);
}

void TfrmDlgAVI::ShowInfo(const AviDlgEntry &e)
{
    labFCC->SetCaption(AviFccText(e.Fcc));
    labEncode->SetCaption(e.Encoder ? "Yes" : "No");
    labInRes->SetCaption(AviResText(pData->Width, pData->Height, pData->Bpp));
    labOutRes->SetCaption(AviResText(e.OutWidth, e.OutHeight, e.OutBits));
    // Bold marks output that differs from the request in size or depth, for example 24-bit in and
    // 16-bit out.
    labOutRes->SetBold(e.OutWidth != pData->Width || e.OutHeight != pData->Height || e.OutBits != pData->Bpp);
}

void TfrmDlgAVI::ShowSettings(const AviDlgEntry &e)
{
    const AviCodecRec &cur = *pData->pCurCodec;
    barQuality->SetEnabled(e.QualityFlag);
    labQuality->SetEnabled(e.QualityFlag);
    // The range is set before the position because SetPosition clamps to it. Without quality
    // support the range is 0 to 0, so a quality of 75 shows as 0.
    barQuality->SetRange(0, e.QualityFlag ? 100 : 0);
    barQuality->SetChanges(1, 10);
    barQuality->SetPosition(std::clamp(cur.quality, 0, 100));
    // SetPosition does not run OnChange, so the percentage label is refreshed by hand.
    barQualityChange();

    // A value above 0 means the setting is on. With support, 15 gives a ticked box and an open
    // edit showing 15, and 0 an unticked box and a closed edit. Without support, 15 still ticks
    // the box, but box, edit and label are all disabled.
    auto pair = [](Control *check, Control *edit, Control *label, bool supported, int32_t value) {
        check->SetEnabled(supported);
        check->SetChecked(value > 0);
        TEdit_SetInt(edit, std::max(value, 0));
        TEdit_Enable(edit, value > 0 && check->Enabled);
        label->SetEnabled(check->Enabled);
    };
    pair(chkKFM, edKFM, labKFM, e.KeyFrameFlag, cur.keyFrameRate);
    pair(chkDataRate, edDataRate, labDataRate, e.DataRateFlag, cur.dataRate);
}

void TfrmDlgAVI::lstWhatChange()
{
    FillList();
    SelectRow(true);
}

void TfrmDlgAVI::lstCodecsClick()
{
    SelectRow(true);
}

void TfrmDlgAVI::barQualityChange()
{
    labQualityValue->SetCaption(std::to_string(barQuality->Position) + "%");
}

// Unticking closes the edit but keeps its number, so ticking again brings it back; ReadControls
// takes 0 while the box is off.
void TfrmDlgAVI::chkKFMClick()
{
    TEdit_Enable(edKFM, chkKFM->Checked && chkKFM->Enabled);
}

void TfrmDlgAVI::chkDataRateClick()
{
    TEdit_Enable(edDataRate, chkDataRate->Checked && chkDataRate->Enabled);
}

void TfrmDlgAVI::btnConfigClick()
{
    // The record is passed by reference, so what the driver stores in it lasts until OK, when
    // ReadControls overwrites quality, key-frame rate and data rate, or until another selection
    // replaces it.
    s.Configure(*pData->pCurCodec);
}

void TfrmDlgAVI::btnAboutClick()
{
    s.About(pData->pCurCodec->fccHandler);
}

void TfrmDlgAVI::Button1Click()
{
    if (YesNo("Do you want to reload system default settings? This will affect all AVI codecs.", 0) != 'Y') return;
    SetBusyCursor();
    s.Rebuild();
    // The copied list is stale after Rebuild, and Rows indexes it, so list, rows and selection are
    // renewed in this order. SelectRow(true) then loads the rebuilt entry's settings.
    list = s.List(pData->Width, pData->Height, pData->Bpp);
    SetDefaultCursor();
    FillList();
    SelectRow(true);
}

// Needs the form still alive. An unticked box is stored as 0, the value ShowSettings reads back as
// off.
void TfrmDlgAVI::ReadControls()
{
    AviCodecRec &cur = *pData->pCurCodec;
    cur.quality = barQuality->Position;
    cur.keyFrameRate = chkKFM->Checked ? TEdit_GetInt(edKFM, 0) : 0;
    cur.dataRate = chkDataRate->Checked ? TEdit_GetInt(edDataRate, 0) : 0;
    s.SetCurrent(cur);
}

bool DlgAVI(const AviDlgServices &services, int32_t width, int32_t height, int32_t bpp)
{
    return Monitored("wDlgAvi.DlgAVI", [&] {
        if (!Complete_(services)) ErrRaise(GenErr::NotSupported, locServices);
        AviDlgData *data = nullptr;
        // Holds a reference to the pointer, so it sees the block allocated after it. The inner
        // record goes first, as its pointer lives in the outer block. The form is declared later
        // and therefore destroyed before either is freed.
        struct Release {
            AviDlgData *&d;
            ~Release()
            {
                if (d) MemFreeP(d->pCurCodec);
                MemFreeP(d);
            }
        } release{data};
        MemAlloc(data, sizeof(AviDlgData), locData, "wDlgAvi.DlgAVI.pData");
        // Clears pCurCodec, so Release finds null there if the second allocation fails.
        std::memset(static_cast<void *>(data), 0, sizeof(AviDlgData));
        data->Width = width;
        data->Height = height;
        data->Bpp = bpp;
        MemAlloc(data->pCurCodec, sizeof(AviCodecRec), locCurCodec, "wDlgAvi.InitControls.pData^.pCurCodec");
        *data->pCurCodec = AviCodecRec{};
        TfrmDlgAVI form(services, data);
        const bool ok = form.ShowModal() == mrOk;
        if (ok) form.ReadControls();
        return ok;
    });
}

bool AviSelectVC(const AviDlgServices &services, int32_t width, int32_t height, int32_t bpp)
{
    TraceScope scope("FF_AVI.AviSelectVC");
    bool ok = false;
    // Applies to the Monitored call that follows, so nothing may come between them. An error in
    // the dialog then stays pending and ErrNone turns it into false.
    MonCatchNext();
    Monitored("wDlgAvi.AviSelectVC", [&] { ok = DlgAVI(services, width, height, bpp); });
    return ok && ErrNone();
}

bool AviSelectVC(int32_t width, int32_t height, int32_t bpp)
{
    return AviSelectVC(AviDlgServicesOf(), width, height, bpp);
}

bool AviSaveDialog(AviCodecRec &rec, int32_t width, int32_t height, int32_t bpp)
{
    const AviDlgServices &s = AviDlgServicesOf();
    const bool ok = AviSelectVC(s, width, height, bpp);
    // Reads back what ReadControls put in force; after a cancel or an error rec keeps its old
    // contents.
    if (ok) s.GetCurrent(rec);
    return ok;
}

}  // namespace rix::dialogs
