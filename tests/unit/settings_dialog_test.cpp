// The output settings dialog and the dialog exports, driven through their
// controls' events without a display.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "api/rixrec.h"
#include "core/memory.h"
#include "dialog_test_support.h"
#include "dialogs/settings_dialog.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "image/resize.h"
#include "image_test_support.h"
#include "rix.h"
#include "test_support.h"

namespace rix {
namespace {

using namespace dialogs;
using namespace test;

// Format number of BMP, used both to load the expected frame and to ask for the options of a
// format that has none.
constexpr int32_t fidBMP = 3;

// Opens the settings dialog on a fresh record and a list of three bitmaps. The files have
// different sizes (40x30, 48x32 and 20x20), so a test can tell from the width of the loaded frame
// which file was read.
class SettingsDialog : public ::testing::Test {
protected:
    test::ErrorScope errors;
    test::ToolkitScope ui;
    // Block count once the record and the list exist. TearDown expects the same count again, so
    // whatever a test or the dialog allocates has to be released by then.
    int32_t blocks = 0;
    RixRec *rec = nullptr;
    RixList *list = nullptr;
    std::string dir;

    void SetUp() override
    {
        dir = test::TempPath("settings_dlg");
        std::filesystem::create_directories(dir);
        WriteBmp(dir + "/f1.bmp", 40, 30, 1);
        WriteBmp(dir + "/f2.bmp", 48, 32, 2);
        WriteBmp(dir + "/f3.bmp", 20, 20, 3);
        rec = RixAlloc();
        RixSetOutputFile(rec, (dir + "/out.tga").c_str(), "");
        list = RixListAlloc();
        RixListAdd(list, (dir + "/*.bmp").c_str(), RIX_FILTER_NONE);
        // Everything below counts on the mask having matched exactly the three files, so a
        // different count stops the test here.
        ASSERT_EQ(RixListGetFileCount(list), 3);
        blocks = MemCount();
    }
    void TearDown() override
    {
        // Compared before the list and the record are freed, because both were already counted in
        // blocks.
        EXPECT_EQ(MemCount(), blocks);
        RixListFree(list);
        RixFree(rec);
        std::filesystem::remove_all(dir);
    }
    // Blocks until the dialog closes and returns true only if it was accepted. Handlers must be
    // queued with ui.Then beforehand: each form that opens takes the next one, in order. A handler
    // that returns without pressing a button, or no handler at all, ends the dialog as if it had
    // been cancelled.
    bool Run(bool editable = true) { return DlgSettings(*rec, list, "Output Settings", editable); }
    // An unchecked downcast, valid only while the form is the settings dialog itself. Handlers for
    // the question and the codec dialog reach their controls by name instead.
    TfrmSet &Set(Form &f) { return static_cast<TfrmSet &>(f); }
};

TEST_F(SettingsDialog, ShowsTheRecordAndTheFirstFilePreviewed)
{
    rec->width = 80;
    rec->height = 60;
    ui.Then([&](Form &f) {
        TfrmSet &s = Set(f);
        EXPECT_EQ(s.Bounds.Width, 624);
        EXPECT_EQ(s.Bounds.Height, 323);
        // A picture area of 320 by 240 with a border of one pixel on each side, which is where the
        // 1 + in the positions below comes from.
        EXPECT_EQ(s.panView->Bounds.Width, 322);
        EXPECT_EQ(s.panView->Bounds.Height, 242);
        EXPECT_EQ(s.edResX->Text, "80");
        EXPECT_EQ(s.edResY->Text, "60");
        EXPECT_EQ(s.edName->Text, dir + "/out.tga");
        EXPECT_EQ(s.edCodec->Text, "Run Length Encoding (RLE)");
        EXPECT_TRUE(s.btnCodec->Enabled);
        EXPECT_EQ(s.edFrame->Text, "1 / 3");
        EXPECT_EQ(s.edFilename->Text, dir + "/f1.bmp");
        EXPECT_TRUE(s.barFrame->Reporting);
        // Track bar positions count from 0, so three files end at 2, while the text beside it
        // counts from 1.
        EXPECT_EQ(s.barFrame->Max, 2);
        // The frame at the output size, centred in the panel.
        TDisplayControl *d = s.preview.Display;
        ASSERT_TRUE(IsImgValid(&d->Img));
        EXPECT_EQ(d->Img.Width, 80);
        EXPECT_EQ(d->Img.Height, 60);
        // Gives 121 across, and 91 down on the next line.
        EXPECT_EQ(d->Bounds.X, 1 + (320 - 80) / 2);
        EXPECT_EQ(d->Bounds.Y, 1 + (240 - 60) / 2);
        // The expected picture is made with the same load and resize functions, so the comparison
        // can ask for equal bytes over the whole buffer.
        Qimg frame{}, expected{};
        ImgLoad(dir + "/f1.bmp", &frame, fidBMP);
        ImgResize(&frame, &expected, 80, 60);
        EXPECT_EQ(std::memcmp(d->Img.Data, expected.Data, static_cast<size_t>(expected.Size)), 0);
        // Both images have to go before the test ends, or the block count in TearDown would not
        // match.
        ImgFree(&frame);
        ImgFree(&expected);
        Click(f, "btnCancel");
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(ui.tk.captions.back(), "Output Settings");
}

TEST_F(SettingsDialog, PreviewShrinksOutputsLargerThanThePanel)
{
    rec->width = 640;
    rec->height = 240;
    ui.Then([&](Form &f) {
        TDisplayControl *d = Set(f).preview.Display;
        // The smaller of 320/640 and 240/240 sets the scale for both sides: 0.5 turns 640x240 into
        // 320x120. The 120 rows left over are split evenly, which puts the top at 1 + 60.
        EXPECT_EQ(d->Img.Width, 320);
        EXPECT_EQ(d->Img.Height, 120);
        EXPECT_EQ(d->Bounds.Y, 1 + 60);
        EXPECT_DOUBLE_EQ(Set(f).preview.Scale, 0.5);
        // A size edit shows the new size at once.
        Type(f, "edResX", "100");
        // 100x240 fits the panel, so it is shown unscaled. The same display control is reused, so
        // d stays valid after the edit.
        EXPECT_EQ(d->Img.Width, 100);
        EXPECT_EQ(d->Img.Height, 240);
    });
    EXPECT_FALSE(Run());
}

struct SizeCase {
    const char *name;
    const char *text;
    // Width expected in the record after OK, starting from 320.
    int32_t width;
};
class SizeEdit : public SettingsDialog, public ::testing::WithParamInterface<SizeCase> {};
TEST_P(SizeEdit, IsReadAsAbsoluteValueClampedOrKept)
{
    // A known start value, because text that is not a number must leave exactly this width in
    // place.
    rec->width = 320;
    ui.Then([&](Form &f) {
        Type(f, "edResX", GetParam().text);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->width, GetParam().width);
}
// The sign is dropped first, so -640 is read as 640. Numbers outside the range are moved to its
// ends, 4 and 4096, while letters are not taken as a number at all and keep the 320.
INSTANTIATE_TEST_SUITE_P(SettingsDialog, SizeEdit,
                         ::testing::Values(SizeCase{"minus", "-640", 640}, SizeCase{"letters", "wide", 320},
                                           SizeCase{"too_big", "10000", 4096}, SizeCase{"too_small", "1", 4},
                                           SizeCase{"plain", "176", 176}),
                         test::CaseName{});

TEST_F(SettingsDialog, ConfirmingAlwaysClearsKeepSize)
{
    // The size fields are left alone here, so OK must clear the flag without any edit, and the
    // width must survive that.
    rec->keepSize = -1;
    const int32_t w = rec->width;
    ui.Then([](Form &f) { Click(f, "btnOK"); });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->keepSize, 0);
    EXPECT_EQ(rec->width, w);
}

TEST_F(SettingsDialog, CancelLeavesTheRecordAsItWas)
{
    RixRec before;
    // Copied as raw bytes because the check at the end is a memcmp: an assignment need not carry
    // over padding bytes, which could then differ without any field having changed.
    std::memcpy(static_cast<void *>(&before), rec, sizeof before);
    ui.Then([](Form &f) {
        Type(f, "edResX", "100");
        Choose(f, "lstBPP", 0);
        Click(f, "btnCancel");
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(std::memcmp(&before, rec, sizeof before), 0);
}

struct DepthCase {
    const char *name;
    const char *output;
    // Exact texts in list order, deepest first. Other tests rely on 8 bits being the last entry.
    std::vector<std::string> offered;
};
class DepthList : public SettingsDialog, public ::testing::WithParamInterface<DepthCase> {};
TEST_P(DepthList, OffersTheDepthsTheFormatWritesUnchanged)
{
    // Replaces the fixture's out.tga before the dialog opens, since the extension of the output
    // name decides which depths are offered.
    RixSetOutputFile(rec, (dir + "/" + GetParam().output).c_str(), "");
    std::vector<std::string> items;
    // The items are copied out because the controls belong to the form, which exists only while
    // Run is active. No button is pressed, hence the false below.
    ui.Then([&](Form &f) { items = Ctl(f, "lstBPP").Items; });
    EXPECT_FALSE(Run());
    EXPECT_EQ(items, GetParam().offered);
}
INSTANTIATE_TEST_SUITE_P(
    SettingsDialog, DepthList,
    ::testing::Values(
        DepthCase{"tga", "o.tga", {"24-bit  (16M colors)", "15-bit  (32k colors)", "8-bit  (256 colors)"}},
        DepthCase{"flic", "o.flc", {"8-bit  (256 colors)"}}, DepthCase{"jpeg", "o.jpg", {"24-bit  (16M colors)"}}),
    test::CaseName{});

TEST_F(SettingsDialog, DitheringIsChosenOnlyForEightBits)
{
    // A dithering strength is stored although 24 bits do not use it. The dialog must show the
    // choice as checked but disabled, so that it is still there when the depth changes.
    rec->bpp = 24;
    rec->dithering = 2;
    ui.Then([](Form &f) {
        TfrmSet &s = static_cast<TfrmSet &>(f);
        EXPECT_FALSE(s.radDitherHeavy->Enabled);
        EXPECT_TRUE(s.radDitherHeavy->Checked);
        // The 8-bit entry is the last one; with the three depths of a TGA output that is index 2.
        const int32_t eight = static_cast<int32_t>(s.lstBPP->Items.size()) - 1;
        Choose(f, "lstBPP", eight);
        EXPECT_TRUE(s.radDitherHeavy->Enabled);
        Check(f, "radDitherLite", true);
        // The two radio buttons exclude each other, so checking one has to clear the other. Heavy
        // is stored as 2 and lite as 1, which is what the record must hold after OK.
        EXPECT_FALSE(s.radDitherHeavy->Checked);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->bpp, 8);
    EXPECT_EQ(rec->dithering, 1);
}

TEST_F(SettingsDialog, DraggingShowsThePositionAndReleasingLoadsTheFile)
{
    ui.Then([&](Form &f) {
        TfrmSet &s = Set(f);
        // Dragging only updates the texts, so moving across many files does not read each of them.
        // The frame is loaded on release, which shows in the width changing from 40 to 48.
        Drag(f, "barFrame", 1);
        EXPECT_EQ(s.edFrame->Text, "2 / 3");
        EXPECT_EQ(s.edFilename->Text, dir + "/f2.bmp");
        // Still the first file's frame.
        EXPECT_EQ(s.frameImage.Width, 40);
        Release(f, "barFrame");
        EXPECT_EQ(s.frameImage.Width, 48);
        EXPECT_EQ(s.lastPos, 1);
    });
    EXPECT_FALSE(Run());
}

TEST_F(SettingsDialog, BackwardsDirectionPreviewsTheLastFileFirst)
{
    // With direction 0 the list is walked from its end, so position 0 stands for f3.bmp.
    rec->direction = 0;
    ui.Then([&](Form &f) {
        EXPECT_EQ(Set(f).edFilename->Text, dir + "/f3.bmp");
        EXPECT_EQ(Set(f).frameImage.Width, 20);
        // Valid positions are 0 to 2. One step beyond either end gives an empty name and not an
        // error.
        EXPECT_EQ(Set(f).GetFileName(3), "");
        EXPECT_EQ(Set(f).GetFileName(-1), "");
    });
    EXPECT_FALSE(Run());
}

TEST_F(SettingsDialog, EmptyListLeavesTheTrackBarOffAndThePreviewBlack)
{
    RixList *empty = RixListAlloc();
    // Taken after the second list was allocated, because blocks does not include it. That list
    // must be freed again before TearDown compares with blocks.
    const int32_t held = MemCount();
    ui.Then([](Form &f) {
        TfrmSet &s = static_cast<TfrmSet &>(f);
        // There is no frame to choose and no picture to load, yet the dialog must still open and
        // accept OK.
        EXPECT_FALSE(s.barFrame->Enabled);
        EXPECT_FALSE(IsImgValid(&s.preview.Display->Img));
        EXPECT_EQ(s.panView->Color, clBlack);
        EXPECT_EQ(s.preview.Display->Color, clBlack);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(DlgSettings(*rec, empty, "Empty", true));
    EXPECT_EQ(MemCount(), held);
    RixListFree(empty);
}

TEST_F(SettingsDialog, NotEditableDisablesTheGroupsButOkStillWritesBack)
{
    // Set so that the write-back can be seen: editable only locks the controls, and OK still
    // clears the flag in the record.
    rec->keepSize = -1;
    ui.Then([](Form &f) {
        TfrmSet &s = static_cast<TfrmSet &>(f);
        EXPECT_FALSE(s.boxFormat->Enabled);
        EXPECT_FALSE(s.boxSize->Enabled);
        EXPECT_FALSE(s.edResX->Enabled);
        EXPECT_EQ(s.edResX->Color, clBtnFace);
        EXPECT_FALSE(s.btnCodec->Enabled);
        EXPECT_FALSE(s.btnUndo->Enabled);
        EXPECT_TRUE(s.btnOK->Enabled);
        // Disabled controls take no clicks: no question is asked.
        Click(f, "btnUndo");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(Run(false));
    EXPECT_EQ(rec->keepSize, 0);
    // One caption means one form was shown, so the click on the disabled undo button opened no
    // question.
    EXPECT_EQ(ui.tk.captions.size(), 1u);
}

TEST_F(SettingsDialog, RevertRestoresTheSettingsAsOpened)
{
    // With this flag set, sizes are rounded up to multiples of 16 as the dialog opens: 321 becomes
    // 21 * 16 = 336 and 241 becomes 16 * 16 = 256. Undo therefore returns to 336 and 256, not to
    // the numbers put into the record here.
    rec->forceCompat = -1;
    rec->width = 321;
    rec->height = 241;
    ui.Then([](Form &f) {
        EXPECT_EQ(Ctl(f, "edResX").Text, "336");
        Type(f, "edResX", "100");
        // Each click opens a question that takes the next queued handler and returns once it is
        // answered, so the fields can be checked right after it.
        Click(f, "btnUndo");  // answered No
        EXPECT_EQ(Ctl(f, "edResX").Text, "100");
        Click(f, "btnUndo");  // answered Yes
        EXPECT_EQ(Ctl(f, "edResX").Text, "336");
        EXPECT_EQ(Ctl(f, "edResY").Text, "256");
        Click(f, "btnOK");
    });
    // These two handlers serve the questions in the order they are asked: btn1 answers No to the
    // first, btn0 answers Yes to the second.
    ui.Then([](Form &f) {
        // Yes is the default answer.
        EXPECT_TRUE(Ctl(f, "btn0").Default);
        Click(f, "btn1");
    });
    ui.Then([](Form &f) { Click(f, "btn0"); });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->width, 336);
    EXPECT_EQ(rec->height, 256);
    EXPECT_EQ(ui.tk.texts.back(), "Undo all changes made in this dialog?");
}

TEST_F(SettingsDialog, CodecSettingsOpenTheFormatDialogAndRenameTheCodec)
{
    ui.Then([](Form &f) {
        // The nested dialog runs and closes inside this click, served by the second handler, so
        // the new codec name can be checked on the next line.
        Click(f, "btnCodec");
        EXPECT_EQ(Ctl(f, "edCodec").Text, "Uncompressed, full frames");
        Click(f, "btnOK");
    });
    ui.Then([](Form &f) {
        Choose(f, "radOpt", 1);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->vidSave.TGACodec, 0);
    // Captions are recorded in the order the forms open: index 0 is the settings dialog and index
    // 1 the codec dialog opened from it.
    EXPECT_EQ(ui.tk.captions[1], "TGA Compression");
}

TEST_F(SettingsDialog, UnreadableFileLeavesTheDialogWorking)
{
    {
        // The list was filled in SetUp, so it still names this file although its contents are no
        // longer a bitmap.
        std::FILE *f = std::fopen((dir + "/f1.bmp").c_str(), "wb");
        std::fputs("not a bitmap at all", f);
        std::fclose(f);
    }
    ui.Then([](Form &f) {
        TfrmSet &s = static_cast<TfrmSet &>(f);
        EXPECT_FALSE(IsImgValid(&s.frameImage));
        // An edit without a frame to preview must not fail either, and its value still has to
        // reach the record.
        Type(f, "edResX", "64");
        // Moving on to f2.bmp, which is intact, must bring the preview back.
        Drag(f, "barFrame", 1);
        Release(f, "barFrame");
        EXPECT_TRUE(IsImgValid(&s.frameImage));
        Click(f, "btnOK");
    });
    EXPECT_TRUE(Run());
    EXPECT_EQ(rec->width, 64);
    // The failed load is dealt with inside the dialog and must not remain as the current error.
    EXPECT_TRUE(ErrNone());
}

// ------------------------------------------------------------ the exports

TEST_F(SettingsDialog, ExportsWriteBackOnlyWhenAccepted)
{
    ui.Then([](Form &f) {
        Type(f, "edResY", "99");
        Click(f, "btnOK");
    });
    EXPECT_EQ(RixOutputDlg(rec, list, "Settings", RIX_TRUE), RIX_TRUE);
    EXPECT_EQ(rec->height, 99);
    // No handler is queued any more, so the form closes without being accepted and the export
    // returns false.
    EXPECT_EQ(RixOutputDlg(rec, list, "Settings", RIX_TRUE), RIX_FALSE);
    ui.Then([](Form &f) {
        Choose(f, "radOpt", 0);
        Click(f, "btnOK");
    });
    // The format number 13 stands for SGI here: the caption confirms it, and accepting stores the
    // number in the record together with the chosen option. Option 0 is stored as SGICodec 1.
    EXPECT_EQ(RixCodecDlg(rec, 13, 320, 240, 24), RIX_TRUE);
    EXPECT_EQ(rec->vidSave.Fmt, 13);
    EXPECT_EQ(rec->vidSave.SGICodec, 1);
    EXPECT_EQ(ui.tk.captions.back(), "SGI Compression");
    // A format without options shows nothing and accepts.
    EXPECT_EQ(RixCodecDlg(rec, fidBMP, 320, 240, 24), RIX_TRUE);
    // The output dialog was shown twice and the SGI dialog once; the BMP call added nothing.
    EXPECT_EQ(ui.tk.captions.size(), 3u);
    RixErrorRec e;
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 0);
}

TEST_F(SettingsDialog, ExportsWithoutDisplayReturnFalseAtOnceWithAWarning)
{
    // Without the test toolkit and without DISPLAY the exports have nothing to show a form on.
    SetDialogToolkit(nullptr);
    const char *display = std::getenv("DISPLAY");
    // Copied into a string because changing the environment can invalidate the pointer that getenv
    // returned. Afterwards that pointer only tells whether the variable was set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    RixRec before;
    std::memcpy(static_cast<void *>(&before), rec, sizeof before);
    EXPECT_EQ(RixOutputDlg(rec, list, "Settings", RIX_TRUE), RIX_FALSE);
    EXPECT_EQ(LastWarning().Category, ecMessage);
    EXPECT_NE(WarnLastText().find("no display"), std::string::npos) << WarnLastText();
    // A missing display is reported as a warning only, so the last error must still read 0.
    RixErrorRec e;
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 0);
    // Cleared so that the warning checked next can only come from the codec dialog.
    WarnClear();
    EXPECT_EQ(RixCodecDlg(rec, 8, 320, 240, 24), RIX_FALSE);
    EXPECT_EQ(LastWarning().Category, ecMessage);
    EXPECT_EQ(std::memcmp(&before, rec, sizeof before), 0);
    // A null record is an error of the caller and sets status 999, in contrast to the missing
    // display.
    EXPECT_EQ(RixOutputDlg(nullptr, list, "Settings", RIX_TRUE), RIX_FALSE);
    RixGetLastError(&e);
    EXPECT_EQ(e.Status, 999);
    // The environment is shared by the whole process, so it is put back for the tests that follow,
    // as is the toolkit.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    SetDialogToolkit(&ui.tk);
}

}  // namespace
}  // namespace rix
