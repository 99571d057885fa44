/*
 * Lets the user edit the output settings of a conversion record while watching a source file at
 * the chosen size. DlgSettings copies the record into a working copy, then calls InitControls,
 * WriteControls, ShowModal, ReadControls on OK and DoneControls, in that order. Between them the
 * handlers carry values from the controls to the working copy and refresh the preview. The
 * updating flag silences the size and frame handlers while the form is being filled or taken down,
 * and busy keeps one preview load from starting inside another.
 */
#include "dialogs/settings_dialog.h"

#include <cstdlib>
#include <cstring>

#include "api/driver.h"
#include "api/file_lists.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/utils.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "engine/universal_file.h"
#include "image/image.h"
#include "image/resize.h"

namespace rix::dialogs {

namespace {

// The owner tags of the two copies of the record.
enum : int32_t { locData = 353, locBackup = 354, locLoad = 1, locNotVideo = 2, locPreview = 3 };
// The columns of a depthList row, in the order in which VList_Add2 receives them.
enum : int32_t { fldText = 0, fldBpp = 1 };

constexpr int32_t SizeMin = 4;
constexpr int32_t SizeMax = 4096;

// The design of the form: 624 x 323 client pixels.
constexpr int32_t FormWidth = 624;
constexpr int32_t FormHeight = 323;

// The failure of a step the dialog survives (a source that cannot be
// previewed) stays on record as a warning, not as the call's error.
void ErrToWarning_(int32_t location)
{
    if (ErrNone()) return;
    // Code and text are copied out before ErrClear, since they describe the very error it removes.
    const ErrorCode e = ErrLast();
    const std::string text = ErrLastMessage();
    ErrClear();
    // Errors in this range of categories are passed on with their text, the others by category and
    // detail.
    if (e.Category >= ecMessage && e.Category <= ecException)
        ErrWarnText(e.Category, text, location);
    else
        ErrWarn(e.Category, e.Detail, location);
}

}  // namespace

TfrmSet::TfrmSet(std::string_view caption) : Form("frmSet")
{
    Caption.assign(caption);
    Bounds = {0, 0, FormWidth, FormHeight};
    DesignWidth = FormWidth;
    DesignHeight = FormHeight;
    Form &f = *this;

    panView = MakeCtl(f, nullptr, CtlKind::Panel, "panView", {8, 8, 322, 242});
    panView->Lowered = true;
    panView->Color = clBlack;
    barFrame = MakeCtl(f, nullptr, CtlKind::TrackBar, "barFrame", {8, 254, 322, 28});
    edFrame = MakeCtl(f, nullptr, CtlKind::Edit, "edFrame", {8, 290, 84, EditHeight});
    edFilename = MakeCtl(f, nullptr, CtlKind::Edit, "edFilename", {98, 290, 232, EditHeight});
    // These only display something, so they take the face colour and are left out of the tab
    // order.
    for (Control *e : {edFrame, edFilename}) {
        e->ReadOnly = true;
        e->TabStop = false;
        e->Color = clBtnFace;
    }

    boxFormat = MakeCtl(f, nullptr, CtlKind::GroupBox, "boxFormat", {342, 4, 274, 110}, "Output File");
    edName = MakeCtl(f, boxFormat, CtlKind::Edit, "edName", {64, 20, 200, EditHeight});
    labName = MakeLabel(f, boxFormat, "labName", {10, 20, 52, EditHeight}, "Name:", edName);
    edCodec = MakeCtl(f, boxFormat, CtlKind::Edit, "edCodec", {64, 48, 200, EditHeight});
    labCodec = MakeLabel(f, boxFormat, "labCodec", {10, 48, 52, EditHeight}, "Codec:", edCodec);
    for (Control *e : {edName, edCodec}) {
        e->ReadOnly = true;
        e->TabStop = false;
    }
    btnCodec = MakeButton(f, boxFormat, "btnCodec", {64, 76, 140, ButtonHeight}, "&Codec Settings...");

    boxSize = MakeCtl(f, nullptr, CtlKind::GroupBox, "boxSize", {342, 118, 274, 162}, "Resolution and Color Depth");
    edResX = MakeCtl(f, boxSize, CtlKind::Edit, "edResX", {10, 36, 72, EditHeight});
    labResX = MakeLabel(f, boxSize, "labResX", {10, 18, 72, LineHeight}, "Width", edResX);
    labX = MakeLabel(f, boxSize, "labX", {84, 36, 20, EditHeight}, "X");
    edResY = MakeCtl(f, boxSize, CtlKind::Edit, "edResY", {106, 36, 72, EditHeight});
    labResY = MakeLabel(f, boxSize, "labResY", {106, 18, 72, LineHeight}, "Height", edResY);
    lstBPP = MakeCtl(f, boxSize, CtlKind::ComboBox, "lstBPP", {98, 66, 166, EditHeight});
    labBPP = MakeLabel(f, boxSize, "labBPP", {10, 66, 86, EditHeight}, "Bits per pixel", lstBPP);
    radDitherNone = MakeCtl(f, boxSize, CtlKind::RadioButton, "radDitherNone", {10, 94, 254, 20}, "No dithering");
    radDitherLite = MakeCtl(f, boxSize, CtlKind::RadioButton, "radDitherLite", {10, 114, 254, 20}, "Lite dithering");
    radDitherHeavy = MakeCtl(f, boxSize, CtlKind::RadioButton, "radDitherHeavy", {10, 134, 254, 20}, "Heavy dithering");

    btnUndo = MakeButton(f, nullptr, "btnUndo", {342, 288, ButtonWidth, ButtonHeight}, "Revert...");
    btnOK = MakeButton(f, nullptr, "btnOK", {435, 288, ButtonWidth, ButtonHeight}, "OK", mrOk);
    btnCancel = MakeButton(f, nullptr, "btnCancel", {528, 288, ButtonWidth, ButtonHeight}, "Cancel", mrCancel);
    btnOK->Default = true;
    btnCancel->Cancel = true;
    // The tab order follows the children: the labels sit before their
    // controls only for reading order, they take no focus.

    edResX->OnExit = [this] { edResXExit(); };
    // barFrame gets its handler in InitControls instead, because the bar made here is replaced
    // there. The dithering buttons have none; ReadControls picks up their state.
    edResY->OnExit = [this] { edResYExit(); };
    lstBPP->OnChange = [this] { lstBPPChange(); };
    btnCodec->OnClick = [this] { btnCodecClick(); };
    btnUndo->OnClick = [this] { btnUndoClick(); };
}

TfrmSet::~TfrmSet()
{
    // What DoneControls did not get to: the dialog failed before.
    ImgFree(&frameImage);
    // After a normal run DoneControls has already freed the image and this list, so both calls
    // have to cope with a second pass.
    VList_Free(depthList);
    // The two records are freed only here, which lets DlgSettings still read dataP after the form
    // has closed.
    MemFreeP(dataP);
    MemFreeP(backupP);
}

// Needs dataP, backupP, list and editable to be set already. It leaves updating on, and
// WriteControls switches it off once the controls hold their values.
void TfrmSet::InitControls()
{
    TraceScope scope("wSettings.InitControls");
    updating = true;
    Preview_Init(preview, panView, 1);
    RixRec &r = *dataP;
    hasFiles = api::ListFileCount(list) > 0;
    // Done before the backup is taken, so Revert brings back the adjusted size and not the one the
    // caller passed.
    if (r.forceCompat) api::MakeCompatibleRes(r.width, r.height);
    std::memcpy(static_cast<void *>(backupP), dataP, sizeof(RixRec));
    FFSaveSetFormat(r.vidSave, r.vidFmt);
    lstBPP->ClearItems();
    VList_Free(depthList);
    depthList = VList_Prepare2();
    std::vector<std::string> texts;
    for (const DepthChoice &d : DepthChoices) {
        // A depth is offered only if the format takes it unchanged. The list and the texts are
        // filled in step, so a row of lstBPP is also the row of depthList.
        if (FFCompatibleBpp(r.vidFmt, d.bpp) != d.bpp) continue;
        VList_Add2(depthList, d.text, d.bpp);
        texts.emplace_back(d.text);
    }
    lstBPP->SetItems(texts);
    // The clone takes the place of the designed bar. barFrame must point to it before anything
    // reads the position or attaches a handler.
    QTrackBar2 *bar = CloneTrackBar2(barFrame, true);
    barFrame = bar;
    // Positions count from 0: five files give 0 to 4, and an empty list gives 0 to 0 with the bar
    // disabled.
    bar->SetRange(0, std::max(api::ListFileCount(list) - 1, 0));
    bar->SetChanges(1, 1);
    bar->SetEnabled(hasFiles);
    bar->OnChange = [this] { barFrameChange(); };
    // The track bar is not among these, so a form that is not editable can still page through the
    // previews. Focus then starts on OK, as the size edits are off.
    for (Control *c : {boxFormat, boxSize, btnUndo}) TWinControl_Enable(c, editable);
    ActiveControl = editable ? edResX : btnOK;
}

void TfrmSet::WriteControls()
{
    TraceScope scope("wSettings.WriteControls");
    updating = true;
    const RixRec &r = *dataP;
    TEdit_SetInt(edResX, r.width);
    TEdit_SetInt(edResY, r.height);
    edName->SetText(r.vidName);
    edName->SetColor(clBtnFace);
    WriteCodecName();
    WriteBPP();
    // Has to be cleared before the next call, because EvFrameChanged returns at once while it is
    // set and no preview would appear.
    updating = false;
    EvFrameChanged();
}

void TfrmSet::WriteCodecName()
{
    const FFSaveOpts &o = dataP->vidSave;
    // A form that is not editable keeps its codec button off.
    btnCodec->SetEnabled(o.HasDialog != 0 && editable);
    edCodec->SetText(FFSaveCodecName(o));
    edCodec->SetColor(clBtnFace);
}

void TfrmSet::WriteBPP()
{
    // A depth that is not offered gives -1 and shows no selection. With 32 in the record, for
    // example, the list stays blank and ReadBPP leaves the 32 alone.
    const int32_t row = VList_GetCount(depthList) > 0 ? VList_FindInt(depthList, fldBpp, dataP->bpp, -1) : -1;
    lstBPP->SetItemIndex(row);
    WriteDithering();
}

void TfrmSet::WriteDithering()
{
    // Dithering can be chosen only at 8 bits. At other depths the buttons are disabled but still
    // show the stored value, and any value except 1 or 2 shows as none.
    const bool palette = dataP->bpp == 8;
    for (Control *c : {radDitherNone, radDitherLite, radDitherHeavy}) c->SetEnabled(palette && editable);
    const int32_t d = dataP->dithering;
    (d == 1 ? radDitherLite : d == 2 ? radDitherHeavy : radDitherNone)->SetChecked(true);
}

void TfrmSet::ReadControls()
{
    TraceScope scope("wSettings.ReadControls");
    RixRec &r = *dataP;
    // Unreadable text keeps the current size. The sign is dropped in 64 bits, where even the
    // lowest int32_t has a positive counterpart, and the result is limited: -320 gives 320, 2
    // gives 4 and 5000 gives 4096.
    auto size = [](const Control *edit, int32_t current) {
        int32_t v = 0;
        if (!TextToInt(edit->Text, v)) return current;
        return static_cast<int32_t>(std::clamp<int64_t>(std::llabs(int64_t{v}), SizeMin, SizeMax));
    };
    r.width = size(edResX, r.width);
    r.height = size(edResY, r.height);
    // Cleared on each read, even when a size edit was left without a change.
    r.keepSize = 0;
    ReadBPP();
    ReadDithering();
}

void TfrmSet::ReadBPP()
{
    if (VList_GetCount(depthList) == 0) return;
    const int32_t row = lstBPP->ItemIndex;
    if (row >= 0) dataP->bpp = VList_GetInt(depthList, row, fldBpp, dataP->bpp);
}

void TfrmSet::ReadDithering()
{
    dataP->dithering = radDitherNone->Checked ? 0 : radDitherLite->Checked ? 1 : radDitherHeavy->Checked ? 2 : 0;
}

// ReadControls has to come first, since ReadBPP looks the depth up in the list freed here. Setting
// updating keeps a late exit event from starting another preview.
void TfrmSet::DoneControls()
{
    TraceScope scope("wSettings.DoneControls");
    updating = true;
    ImgFree(&frameImage);
    Preview_Done(preview);
    VList_Free(depthList);
}

void TfrmSet::edResXExit()
{
    if (updating) return;
    ReadControls();
    MakePreview();
}

void TfrmSet::edResYExit()
{
    // ReadControls reads both edits anyway, so one handler does for either.
    edResXExit();
}

void TfrmSet::lstBPPChange()
{
    ReadBPP();
    // Writing back after the read is what switches the dithering buttons on or off for the new
    // depth. The preview depends on the size alone and needs no refresh.
    WriteBPP();
}

void TfrmSet::barFrameChange()
{
    const int32_t p = barFrame->Position;
    // While the user is still dragging, only the position and file name follow; loading a file
    // waits until the bar is let go.
    if (!barFrame->TrackingFinished) {
        ShowCurPos(p);
        return;
    }
    // Letting go at the position already shown does not load the file again.
    if (p != lastPos) EvFrameChanged();
}

void TfrmSet::btnCodecClick()
{
    const RixRec &r = *dataP;
    if (FFSaveDlg(dataP->vidSave, r.width, r.height, r.bpp)) WriteCodecName();
}

void TfrmSet::btnUndoClick()
{
    if (YesNo("Undo all changes made in this dialog?", 1) != 'Y') return;
    // Restores the whole record, codec options included. WriteControls then refills the form and
    // ends by loading the preview at the restored size.
    std::memcpy(static_cast<void *>(dataP), backupP, sizeof(RixRec));
    WriteControls();
}

void TfrmSet::EvFrameChanged()
{
    if (updating || busy) return;
    busy = true;
    MonitoredTop("wSettings.EvFrameChanged", [&] {
        if (!hasFiles) return;
        const int32_t p = barFrame->Position;
        // Noted before the load, so a file that fails is not tried again when the bar comes to
        // rest at the same place.
        lastPos = p;
        ShowCurPos(p);
        SetBusyCursor();
        const std::string name = GetFileName(p);
        LoadFirstFrame(name, &frameImage);
        MakePreview();
    });
    // These steps stand outside the monitored block so that they also follow a failed load. The
    // failure becomes a warning, and the dialog stays open and ready for the next file.
    SetDefaultCursor();
    ErrToWarning_(locPreview);
    busy = false;
}

std::string TfrmSet::GetFileName(int32_t p) const
{
    const int32_t count = api::ListFileCount(list);
    if (p < 0 || p >= count) return {};
    // Any direction other than 1 counts from the end: with five files, position 0 is file 4 and
    // position 4 is file 0.
    return api::ListFileName(list, dataP->direction == 1 ? p : count - p - 1);
}

void TfrmSet::ShowCurPos(int32_t p)
{
    edFrame->SetText(NumStr(p + 1) + " / " + NumStr(api::ListFileCount(list)));
    edFilename->SetText(GetFileName(p));
}

void TfrmSet::MakePreview()
{
    Monitored("wSettings.MakePreview", [&] {
        // A file that could not be loaded leaves nothing to show.
        if (!hasFiles || !IsImgValid(&frameImage)) return;
        Qimg temp{};
        // Frees the resized copy on every way out, including a failure in the resize or the
        // display. Preview_Show is thus given an image that lasts only until this block ends.
        struct FreeTemp {
            Qimg &t;
            ~FreeTemp() { ImgFree(&t); }
        } freeTemp{temp};
        // Scales from the frame kept in memory, so a new size needs no second read of the file.
        ImgResize(&frameImage, &temp, dataP->width, dataP->height);
        Preview_Show(preview, &temp);
    });
}

void LoadFirstFrame(const std::string &name, Qimg *image)
{
    Monitored("wSettings.LoadFirstFrame", [&] {
        UniFileInfo info;
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        if (!UniInfo(name, info, 1, false)) {
            // An error recorded by UniInfo is raised again with its own details. Only when there
            // is none does the file count as missing.
            if (!ErrNone()) ErrRaiseSaved(ErrSave(), locLoad);
            ErrSetFileName(name);
            ErrRaise(FileErr::NotExist, locLoad);
        }
        if (!info.VideoReadable) ErrRaise(ImgErr::NotSupported, locNotVideo);
        UniFile uf;
        std::memset(static_cast<void *>(&uf), 0, sizeof uf);
        UniOpen(uf, info);
        UniImgLoad(uf, image, 1, 2);
        UniClose(uf);
    });
}

bool DlgSettings(RixRec &rec, const RixList *list, std::string_view caption, bool editable)
{
    return Monitored("wSettings.DlgSettings", [&] {
        TfrmSet form(caption);
        MemAlloc(form.dataP, sizeof(RixRec), locData, "wSettings.DlgSettings.frmSet.dataP");
        MemAlloc(form.backupP, sizeof(RixRec), locBackup, "wSettings.DlgSettings.frmSet.backupP");
        std::memcpy(static_cast<void *>(form.dataP), &rec, sizeof(RixRec));
        form.list = list;
        form.editable = editable;
        form.InitControls();
        form.WriteControls();
        const bool ok = form.ShowModal() == mrOk;
        if (ok) {
            // Read once more on OK, because the dithering buttons have no handler and a size edit
            // may not have reported its exit.
            form.ReadControls();
            std::memcpy(static_cast<void *>(&rec), form.dataP, sizeof(RixRec));
        }
        form.DoneControls();
        return ok;
    });
}

}  // namespace rix::dialogs
