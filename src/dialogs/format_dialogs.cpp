/*
 * Turns one save option, or a pair of them, into a small modal form and back. FFFormatDialog picks
 * the entry point for the format; the entry point packs the caller's fields into a description,
 * and the matching Dlg function builds a form from it and runs it inside RunDialog_. The form
 * works on its own state, and its result passes back through the description to the caller's
 * fields once the user presses OK. A cancelled dialog leaves those fields as they were.
 */
#include "dialogs/format_dialogs.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/utils.h"
#include "engine/format_registry.h"
#include "formats/mpeg.h"
#include "formats/tiff.h"

namespace rix::dialogs {

namespace {

constexpr int32_t Gap = 8;
constexpr int32_t ItemHeight = 20;
constexpr int32_t KeyFrameMax = 2147483647;

// Runs one dialog: true when accepted; a recorded error is shown after the
// form is gone and the dialog counts as not accepted.
template <class Body>
bool RunDialog_(const char *name, Body &&body)
{
    // Stays false unless the body runs to its end, so a failure halfway through counts as not
    // accepted.
    bool ok = false;
    MonCatchNext();
    Monitored(name, [&] { ok = body(); });
    if (!ErrNone()) {
        // The error is saved before the box is shown and put back afterwards, so whatever the box
        // does with the error state cannot replace the failure the caller will look up.
        const ErrSaved saved = ErrSave();
        ErrorBox(ErrLastMessage());
        ErrRestoreSaved(saved);
        return false;
    }
    return ok;
}

// OK and Cancel stacked at x, from y.
void OkCancel_(Form &f, Control *&ok, Control *&cancel, int32_t x, int32_t y)
{
    ok = MakeButton(f, nullptr, "btnOK", {x, y, ButtonWidth, ButtonHeight}, "OK", mrOk);
    cancel =
        MakeButton(f, nullptr, "btnCancel", {x, y + ButtonHeight + 6, ButtonWidth, ButtonHeight}, "Cancel", mrCancel);
    ok->Default = true;
    cancel->Cancel = true;
}

// Builds a description from caption and value pairs in display order. The arrays are filled
// without a bounds check, so a caller may pass at most ChoiceMax items, less those it appends
// itself as FFDlgTIFF does.
ChoiceDesc Choice_(const char *caption, std::initializer_list<std::pair<const char *, int32_t>> items, int32_t value)
{
    ChoiceDesc d;
    d.Caption = caption;
    for (const auto &[text, v] : items) {
        d.Items[d.Count] = text;
        d.Values[d.Count] = v;
        ++d.Count;
    }
    d.Value = value;
    return d;
}

// Takes the description by value: DlgChoose writes the choice into this copy, and field changes
// only after it reports OK.
bool ChooseInto_(ChoiceDesc d, int32_t &field)
{
    if (!DlgChoose(d)) return false;
    field = d.Value;
    return true;
}

// RLE stands first, so it is also what an unknown codec opens on: 0 selects the second item, while
// both 1 and, say, 5 select the first.
bool RleChoice_(const char *caption, int32_t &codec)
{
    return ChooseInto_(Choice_(caption, {{"RLE Compressed", 1}, {"Uncompressed", 0}}, codec), codec);
}

bool SliderInto_(const char *caption, double max, double page, int32_t &field)
{
    SliderDesc d;
    d.FormCaption = caption;
    d.GroupCaption = caption;
    d.Min = 0;
    d.Max = max;
    d.Step = 1;
    d.Page = page;
    d.Decimals = 0;
    d.Value = field;
    if (!DlgOne(d)) return false;
    // The slider works in doubles, so the value is rounded; a plain cast would turn 84.9999 into
    // 84.
    field = static_cast<int32_t>(std::lround(d.Value));
    return true;
}

}  // namespace

// ------------------------------------------------------------ choice

TfrmDlgSelect::TfrmDlgSelect(const ChoiceDesc &d) : Form("frmDlgSelect"), desc(d)
{
    // Keeps every later index into Items and Values inside the arrays, and leaves at least one
    // item to select.
    desc.Count = std::clamp(desc.Count, 1, ChoiceMax);
    Caption = desc.Caption;
    // As designed for two items; sized to the texts below.
    const int32_t groupWidth = 200, groupHeight = 2 * ItemHeight + 26;
    radOpt = MakeCtl(*this, nullptr, CtlKind::RadioGroup, "radOpt", {Gap, Gap, groupWidth, groupHeight});
    OkCancel_(*this, btnOK, btnCancel, Gap * 2 + groupWidth, Gap + 4);
    Bounds = {0, 0, Gap * 3 + groupWidth + ButtonWidth, Gap * 2 + groupHeight};

    std::vector<std::string> items(desc.Items, desc.Items + desc.Count);
    radOpt->SetItems(items);
    // The first item whose value matches is selected. A value that matches none falls back to item
    // 0, and pressing OK then returns that item's value.
    int32_t index = 0;
    for (int32_t i = 0; i < desc.Count; ++i)
        if (desc.Values[i] == desc.Value) {
            index = i;
            break;
        }
    radOpt->SetItemIndex(index);

    // The group is refitted to its longest text, and the form's width and both buttons move by the
    // same difference. It can be negative: a widest text of 100 gives a group of 150, so dx is -50
    // and the form shrinks.
    int32_t widest = 0;
    for (const std::string &t : items) widest = std::max(widest, TextWidth(t));
    const int32_t width = widest + 50;
    const int32_t dx = width - radOpt->Bounds.Width;
    Bounds.Width += dx;
    for (Control *b : {btnOK, btnCancel}) b->Bounds.X += dx;
    radOpt->Bounds.Width = width;
    // One or two items keep the designed height of 66. Five items need 20 * 5 + 26 = 126, so the
    // form grows by 60.
    if (desc.Count > 2) {
        const int32_t height = ItemHeight * desc.Count + 26;
        Bounds.Height += height - radOpt->Bounds.Height;
        radOpt->Bounds.Height = height;
    }
    ActiveControl = radOpt;
}

int32_t TfrmDlgSelect::SelectedValue() const
{
    // With nothing selected the index is -1, which the clamp turns into the first item.
    return desc.Values[std::clamp(radOpt->ItemIndex, 0, desc.Count - 1)];
}

bool DlgChoose(ChoiceDesc &d)
{
    return RunDialog_("wDlgChoose.DlgChoose", [&] {
        TfrmDlgSelect form(d);
        if (form.ShowModal() != mrOk) return false;
        // The choice is read while the form still exists; its controls are gone once this block
        // returns.
        d.Value = form.SelectedValue();
        return true;
    });
}

// ------------------------------------------------------------ one value

TfrmDlgOne::TfrmDlgOne(const SliderDesc &d) : Form("frmDlgOne")
{
    Caption = d.FormCaption;
    GroupBox1 = MakeCtl(*this, nullptr, CtlKind::GroupBox, "GroupBox1", {Gap, Gap, 262, 66}, d.GroupCaption);
    edValue = MakeCtl(*this, GroupBox1, CtlKind::Edit, "edValue", {10, 28, 52, EditHeight});
    ScrollBar1 = MakeCtl(*this, GroupBox1, CtlKind::ScrollBar, "ScrollBar1", {70, 28, 182, EditHeight});
    OkCancel_(*this, btnOK, btnCancel, Gap * 2 + 262, Gap + 4);
    Bounds = {0, 0, Gap * 3 + 262 + ButtonWidth, Gap * 2 + 74};
    Slider_Init(slider, ScrollBar1, edValue);
    // From here on the bar is the one the slider holds, so the change handler and the focus below
    // go to the control that the slider drives.
    ScrollBar1 = slider.ScrollBar;
    // Range, steps and decimals come before the value, which is to be shown in terms of them.
    Slider_Prepare(slider, d.Decimals, d.Min, d.Max, d.Step, d.Page);
    Slider_SetValue(slider, d.Value);
    ScrollBar1->OnChange = [this] { Slider_OnChange(slider); };
    ActiveControl = ScrollBar1;
}

TfrmDlgOne::~TfrmDlgOne() = default;

bool DlgOne(SliderDesc &d)
{
    return RunDialog_("FFDlg.DlgOne", [&] {
        TfrmDlgOne form(d);
        if (form.ShowModal() != mrOk) return false;
        d.Value = Slider_GetFloat(form.slider);
        return true;
    });
}

// ------------------------------------------------------------ VOZ

TfrmDlgVOZ::TfrmDlgVOZ(const VozDesc &d) : Form("frmDlgVOZ"), desc(d)
{
    Caption = d.Caption;
    radCompr = MakeCtl(*this, nullptr, CtlKind::RadioGroup, "radCompr", {Gap, Gap, 252, 2 * ItemHeight + 26},
                       "Compression Method");
    boxKFM = MakeCtl(*this, nullptr, CtlKind::GroupBox, "boxKFM", {Gap, Gap * 2 + 66, 252, 58}, "Key Frames");
    edKFM = MakeCtl(*this, boxKFM, CtlKind::Edit, "edKFM", {126, 24, 60, EditHeight});
    labKFM = MakeLabel(*this, boxKFM, "labKFM", {10, 24, 112, EditHeight}, "Key frame every", edKFM);
    labFrames = MakeLabel(*this, boxKFM, "labFrames", {192, 24, 56, EditHeight}, "frame(s)");
    OkCancel_(*this, btnOK, btnCancel, Gap * 2 + 252, Gap + 4);
    Bounds = {0, 0, Gap * 3 + 252 + ButtonWidth, Gap * 3 + 66 + 58};

    radCompr->SetItems({desc.Items[0], desc.Items[1]});
    // The second item is selected only when its value alone matches the codec; everything else
    // opens on the first. With the values 1 and 0 from FFDlgVOZ, codec 0 selects item 1, while 1
    // or an unknown 7 selects item 0.
    radCompr->SetItemIndex(desc.Values[1] == desc.Codec && desc.Values[0] != desc.Codec ? 1 : 0);
    TEdit_SetInt(edKFM, desc.KeyFrameRate);
    ActiveControl = radCompr;
}

void TfrmDlgVOZ::Read(VozDesc &out) const
{
    out.Codec = desc.Values[std::clamp(radCompr->ItemIndex, 0, 1)];
    // KeyFrameMax is the largest int32_t, so in practice only the lower limit bites: -5 becomes 0.
    out.KeyFrameRate = std::clamp(TEdit_GetInt(edKFM, desc.KeyFrameRate), 0, KeyFrameMax);
}

bool DlgVOZ(VozDesc &d)
{
    return RunDialog_("wDlgVOZ.DlgVOZ", [&] {
        TfrmDlgVOZ form(d);
        if (form.ShowModal() != mrOk) return false;
        form.Read(d);
        return true;
    });
}

// ------------------------------------------------------------ MPEG

TfrmDlgMPG::TfrmDlgMPG(const MpegDesc &d, bool mpeg2Enabled) : Form("frmDlgMPG"), desc(d)
{
    Caption = d.Caption;
    boxFormat = MakeCtl(*this, nullptr, CtlKind::GroupBox, "boxFormat", {Gap, Gap, 316, 70}, "Format");
    radMpeg1 = MakeCtl(*this, boxFormat, CtlKind::RadioButton, "radMpeg1", {10, 22, 120, 20}, "MPEG-1");
    radMpeg2 = MakeCtl(*this, boxFormat, CtlKind::RadioButton, "radMpeg2", {10, 44, 120, 20}, "MPEG-2");
    boxRate = MakeCtl(*this, nullptr, CtlKind::GroupBox, "boxRate", {Gap, Gap * 2 + 70, 316, 116}, "Data Rate");
    lstPresets = MakeCtl(*this, boxRate, CtlKind::ComboBox, "lstPresets", {74, 24, 232, EditHeight});
    labPresets = MakeLabel(*this, boxRate, "labPresets", {10, 24, 62, EditHeight}, "Presets", lstPresets);
    edBytes = MakeCtl(*this, boxRate, CtlKind::Edit, "edBytes", {74, 54, 88, EditHeight});
    labBytes = MakeLabel(*this, boxRate, "labBytes", {168, 54, 138, EditHeight}, "kilobytes/sec");
    edBits = MakeCtl(*this, boxRate, CtlKind::Edit, "edBits", {74, 84, 88, EditHeight});
    labBits = MakeLabel(*this, boxRate, "labBits", {168, 84, 138, EditHeight}, "kilobits/sec");
    OkCancel_(*this, btnOK, btnCancel, Gap * 2 + 316, Gap + 4);
    Bounds = {0, 0, Gap * 3 + 316 + ButtonWidth, Gap * 3 + 70 + 116};

    std::vector<std::string> presets;
    for (const MpegPreset &p : MpegPresets) presets.emplace_back(p.Text);
    lstPresets->SetItems(presets);
    // Without MPEG-2 the form opens on MPEG-1 whatever type was passed in, and since the other
    // button is disabled, OK returns type 1. The button is widened to 316 - 2 * 10 = 296 pixels to
    // make room for the longer caption.
    if (!mpeg2Enabled) {
        desc.Type = 1;
        radMpeg2->SetCaption("MPEG-2 not enabled (see documentation)");
        radMpeg2->SetBounds(radMpeg2->Bounds.X, radMpeg2->Bounds.Y, boxFormat->Bounds.Width - 2 * radMpeg2->Bounds.X,
                            radMpeg2->Bounds.Height);
        radMpeg2->SetEnabled(false);
    }
    (desc.Type == 2 ? radMpeg2 : radMpeg1)->SetChecked(true);
    // ShowRate clears the preset selection, and lstPresetsChange then reads that as custom and
    // enables both edits. The form therefore opens with no preset selected, even when the rate
    // equals one of them.
    ShowRate();
    lstPresetsChange();
    lstPresets->OnChange = [this] { lstPresetsChange(); };
    edBits->OnExit = [this] { edBitsExit(); };
    edBytes->OnExit = [this] { edBytesExit(); };
    ActiveControl = desc.Type == 2 ? radMpeg2 : radMpeg1;
}

// Takes 64 bits so that a product can be limited before it is narrowed. The upper bound is raised
// to MinRate if it lies below it, because std::clamp needs its bounds in order.
int32_t TfrmDlgMPG::Clamp_(int64_t rate) const
{
    return static_cast<int32_t>(std::clamp<int64_t>(rate, desc.MinRate, std::max(desc.MinRate, desc.MaxRate)));
}

// The rate is held in kilobits, and the kilobytes edit shows it divided by 8 without the
// remainder: 1125 appears as 140. The exact figure is the one in edBits.
void TfrmDlgMPG::ShowEdits_()
{
    TEdit_SetInt(edBits, desc.Rate);
    TEdit_SetInt(edBytes, desc.Rate / 8);
}

void TfrmDlgMPG::ShowRate()
{
    desc.Rate = Clamp_(desc.Rate);
    ShowEdits_();
    lstPresets->SetItemIndex(-1);
}

void TfrmDlgMPG::lstPresetsChange()
{
    const int32_t i = lstPresets->ItemIndex;
    // The index is tested before the table is read, since -1 means no selection. List rows and
    // MpegPresets share one order, so the index serves both.
    const bool custom = i < 0 || MpegPresets[i].Kbits < 0;
    // A preset sets the rate and locks both edits. Choosing Custom keeps the current rate as the
    // starting point and opens them for typing.
    if (!custom) {
        desc.Rate = Clamp_(MpegPresets[i].Kbits);
        ShowEdits_();
    }
    TEdit_Enable(edBits, custom);
    TEdit_Enable(edBytes, custom);
}

void TfrmDlgMPG::edBitsExit()
{
    int32_t v = 0;
    // Text that is not a number leaves the rate alone, and the redraw below then replaces it with
    // the last good figure. A number out of range is shown as limited.
    if (TextToInt(edBits->Text, v)) desc.Rate = Clamp_(v);
    ShowEdits_();
}

void TfrmDlgMPG::edBytesExit()
{
    int32_t v = 0;
    // Multiplied in 64 bits, as a large entry times 8 would overflow int32_t. With a maximum of
    // 102400, an entry of 20000 gives 160000, is cut to 102400 and shows as 12800.
    if (TextToInt(edBytes->Text, v)) desc.Rate = Clamp_(int64_t{v} * 8);
    ShowEdits_();
}

void TfrmDlgMPG::Read(MpegDesc &out) const
{
    out.Type = radMpeg1->Checked ? 1 : 2;
    int32_t v = 0;
    // Parses edBits again instead of relying on its exit handler, so a number typed just before OK
    // still counts; unreadable text falls back to the stored rate.
    out.Rate = TextToInt(edBits->Text, v) ? Clamp_(v) : desc.Rate;
}

bool DlgMPG(MpegDesc &d)
{
    return RunDialog_("wDlgMPG.DlgMPG", [&] {
        TfrmDlgMPG form(d, MpgGetSettings().Mpeg2);
        if (form.ShowModal() != mrOk) return false;
        form.Read(d);
        return true;
    });
}

// ------------------------------------------------------------ entry points

bool FFDlgTGA(int32_t &codec)
{
    return RleChoice_("TGA Compression", codec);
}

bool FFDlgSGI(int32_t &codec)
{
    return RleChoice_("SGI Compression", codec);
}

bool FFDlgRAS(int32_t &codec)
{
    return RleChoice_("RAS Compression", codec);
}

bool FFDlgPNM(int32_t &codec)
{
    return ChooseInto_(Choice_("PNM Format", {{"Binary Encoded", 0}, {"ASCII Encoded", 1}}, codec), codec);
}

// The values are those of TIFF's Compression tag. With LZW enabled the list has exactly ChoiceMax
// entries, so another item needs a larger ChoiceMax. If the codec is 5 while LZW is off, nothing
// matches and the dialog opens on PackBits.
bool FFDlgTIFF(int32_t &codec)
{
    ChoiceDesc d = Choice_("TIFF Compression",
                           {{"PackBits (Macintosh RLE)", 32773}, {"JPEG DCT", 7}, {"Deflate (ZIP)", 32946}}, codec);
    if (TifState.EnableLZW != 0) {
        d.Items[d.Count] = "LZW Compressed";
        d.Values[d.Count++] = 5;
    }
    d.Items[d.Count] = "Uncompressed";
    d.Values[d.Count++] = 1;
    return ChooseInto_(d, codec);
}

bool FFDlgJPEG(int32_t &quality)
{
    return SliderInto_("JPEG Quality", 100, 10, quality);
}

bool FFDlgPNG(int32_t &level)
{
    return SliderInto_("PNG Compression Level", 9, 1, level);
}

// The list order is the reverse of the codes: FAST comes first with 1, BEST second with 0. Both
// fields are written together, after OK.
bool FFDlgVOZ(int32_t &codec, int32_t &keyFrameRate)
{
    VozDesc d;
    d.Caption = "VOZ Settings";
    d.Items[0] = "FAST Codec";
    d.Values[0] = 1;
    d.Items[1] = "BEST Codec";
    d.Values[1] = 0;
    d.Codec = codec;
    d.KeyFrameRate = keyFrameRate;
    if (!DlgVOZ(d)) return false;
    codec = d.Codec;
    keyFrameRate = d.KeyFrameRate;
    return true;
}

// Rates are kilobits per second from 0 to 102400, which is 12800 kilobytes. Any type other than 2
// opens as MPEG-1.
bool FFDlgMPEG(int32_t &type, int32_t &rate)
{
    MpegDesc d;
    d.Caption = "MPEG Compression";
    d.Type = type;
    d.MinRate = 0;
    d.MaxRate = 102400;
    d.Rate = rate;
    if (!DlgMPG(d)) return false;
    type = d.Type;
    rate = d.Rate;
    return true;
}

bool FFFormatDialog(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp)
{
    switch (FFFormat(opts.Fmt).Branch) {
    case SaveBranch::TGA:
        return FFDlgTGA(opts.TGACodec);
    case SaveBranch::VOZ:
        return FFDlgVOZ(opts.VOZCodec, opts.VOZKeyFrameRate);
    case SaveBranch::JPEG:
        return FFDlgJPEG(opts.JPEGQuality);
    case SaveBranch::PNG:
        return FFDlgPNG(opts.PNGLevel);
    case SaveBranch::TIFF:
        return FFDlgTIFF(opts.TIFFCodec);
    case SaveBranch::MPEG:
        return FFDlgMPEG(opts.MPEGType, opts.MPEGDataRate);
    case SaveBranch::SGI:
        return FFDlgSGI(opts.SGICodec);
    case SaveBranch::RAS:
        return FFDlgRAS(opts.RASCodec);
    case SaveBranch::PNM:
        return FFDlgPNM(opts.PNMCodec);
    default:
        // A format with no options to ask about counts as accepted, so the caller carries on as if
        // OK had been pressed.
        return true;
    }
}

}  // namespace rix::dialogs
