// The dialog base, the controls and the format option dialogs, driven
// through their controls' events without a display.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "dialog_test_support.h"
#include "dialogs/ctl_display.h"
#include "dialogs/ctl_slider.h"
#include "dialogs/format_dialogs.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "formats/mpeg.h"
#include "formats/tiff.h"
#include "image/image.h"
#include "test_support.h"

namespace rix {
namespace {

using namespace dialogs;
using namespace test;

// The members are built in the order declared: error scope, scripted toolkit, then the block
// count, so blocks held by the first two are part of the starting number. TearDown runs while they
// still exist and checks that the dialogs of the test left no memory block behind.
class Dialogs : public ::testing::Test {
protected:
    test::ErrorScope errors;
    test::ToolkitScope ui;
    int32_t blocks = MemCount();
    void TearDown() override { EXPECT_EQ(MemCount(), blocks); }
};

// ------------------------------------------------------------ slider

struct SliderForm : Form {
    // A form with the two controls a slider needs. The tests never show it but call the slider
    // functions and send events directly.
    SliderForm() : Form("frmSlider")
    {
        bar = MakeCtl(*this, nullptr, CtlKind::ScrollBar, "bar", {0, 0, 100, 20});
        edit = MakeCtl(*this, nullptr, CtlKind::Edit, "edit", {0, 30, 50, 20});
    }
    Control *bar, *edit;
};

// Positions are counted in steps: the span of 10 at a step of 0.5 gives 20, a page of 2 gives 4
// and the value 2.5 lies at position 5.
TEST_F(Dialogs, SliderWithHalfStepsHasTwentyPositionsAndPagesOfFour)
{
    SliderForm f;
    Slider s;
    Slider_Init(s, f.bar, f.edit);
    Slider_Prepare(s, 0, 0, 10, 0.5, 2);
    EXPECT_EQ(s.Range, 20);
    EXPECT_EQ(s.ScrollBar->Max, 20);
    EXPECT_EQ(s.ScrollBar->LargeChange, 4);
    Slider_SetValue(s, 2.5);
    EXPECT_EQ(s.ScrollBar->Position, 5);
    // The second argument of Slider_Prepare is the number of decimals shown. With none the edit
    // reads "2", although position 5 still stands for 2.5.
    EXPECT_EQ(f.edit->Text, "2");
    EXPECT_TRUE(f.edit->ReadOnly);
    EXPECT_FALSE(f.edit->TabStop);
    EXPECT_EQ(f.edit->Color, clBtnFace);
    Slider_Prepare(s, 1, 0, 10, 0.5, 2);
    Slider_SetValue(s, 2.5);
    EXPECT_EQ(f.edit->Text, "2.5");
    // A value above the maximum is held at it, in the text as well as in the number read back.
    Slider_SetValue(s, 12);
    EXPECT_EQ(f.edit->Text, "10.0");
    EXPECT_DOUBLE_EQ(Slider_GetFloat(s), 10);
}

// With equal ends there is nothing to scroll: the bar is disabled, its steps stay at 1 and
// whatever value is set reads back as the minimum.
TEST_F(Dialogs, SliderWithEqualEndsIsDisabledAndReportsTheMinimum)
{
    SliderForm f;
    Slider s;
    Slider_Init(s, f.bar, f.edit);
    Slider_Prepare(s, 0, 3, 3, 1, 1);
    EXPECT_FALSE(s.ScrollBar->Enabled);
    EXPECT_EQ(s.ScrollBar->SmallChange, 1);
    EXPECT_EQ(s.ScrollBar->LargeChange, 1);
    Slider_SetValue(s, 7);
    EXPECT_DOUBLE_EQ(Slider_GetFloat(s), 3);
    // A maximum below the minimum is raised to it.
    Slider_Prepare(s, 0, 5, 1, 1, 1);
    EXPECT_DOUBLE_EQ(s.Max, 5);
    // A step of zero leaves no positions to scroll through.
    Slider_Prepare(s, 0, 0, 10, 0, 1);
    EXPECT_EQ(s.Range, 0);
}

TEST_F(Dialogs, SliderFollowsItsScrollBarAndSeesTheTrackingFlag)
{
    SliderForm f;
    Slider s;
    Slider_Init(s, f.bar, f.edit);
    Slider_Prepare(s, 0, 0, 100, 1, 10);
    // Connects the bar to the slider. The edit and the slider's value follow a drag through this
    // handler.
    s.ScrollBar->OnChange = [&] { Slider_OnChange(s); };
    // The form is not run through ShowModal here, so the test marks it active itself before it
    // sends events.
    f.Active = true;
    Drag(f, "bar", 40);
    EXPECT_DOUBLE_EQ(Slider_GetFloat(s), 40);
    // The flag is false while the bar is held and turns true once it is let go, so a handler can
    // tell a passing position from the final one.
    EXPECT_FALSE(s.Tracking);
    EXPECT_EQ(f.edit->Text, "40");
    Release(f, "bar");
    EXPECT_TRUE(s.Tracking);
    EXPECT_TRUE(s.ScrollBar->TrackingFinished);
}

// ------------------------------------------------------------ controls

TEST_F(Dialogs, ReportingBarReplacesTheOldInPlaceWithItsHandlers)
{
    // The bar stands between two buttons, so that the test can see the replacement take the same
    // place, index 1, among the children.
    Form f("frm");
    Control *first = MakeCtl(f, nullptr, CtlKind::Button, "first", {0, 0, 10, 10});
    Control *bar = MakeCtl(f, nullptr, CtlKind::TrackBar, "bar", {5, 6, 70, 20});
    MakeCtl(f, nullptr, CtlKind::Button, "last", {0, 0, 10, 10});
    bar->Ticks = true;
    bar->SetRange(0, 9);
    bar->SetPosition(4);
    // The counter and its handler come after SetPosition, so setting up the bar does not count as
    // a change.
    int changes = 0;
    bar->OnChange = [&] { ++changes; };
    QTrackBar2 *clone = CloneTrackBar2(bar, true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(f.Find("bar"), clone);
    EXPECT_EQ(f.Children[0], first);
    EXPECT_EQ(f.Children[1], clone);
    EXPECT_EQ(f.Children.size(), 3u);
    EXPECT_EQ(clone->Bounds.X, 5);
    EXPECT_EQ(clone->Bounds.Width, 70);
    EXPECT_EQ(clone->Max, 9);
    EXPECT_EQ(clone->Position, 4);
    EXPECT_TRUE(clone->Ticks);
    EXPECT_TRUE(clone->Reporting);
    f.Active = true;
    Drag(f, "bar", 6);
    EXPECT_FALSE(clone->TrackingFinished);
    Release(f, "bar");
    // One change while dragging, one more at the end.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(clone->TrackingFinished);
    // Without a control to replace there is nothing to make, and null comes back.
    EXPECT_EQ(CloneScrollBar2(nullptr, true), nullptr);
}

// Enabling or disabling the group reaches the controls inside it. The edit and the combo box also
// change colour: button face while disabled, window colour when enabled again.
TEST_F(Dialogs, EnablingGivesEditsTheirColoursDownTheTree)
{
    Form f("frm");
    Control *box = MakeCtl(f, nullptr, CtlKind::GroupBox, "box", {0, 0, 100, 100});
    Control *edit = MakeCtl(f, box, CtlKind::Edit, "edit", {0, 0, 10, 10});
    Control *combo = MakeCtl(f, box, CtlKind::ComboBox, "combo", {0, 0, 10, 10});
    Control *button = MakeCtl(f, box, CtlKind::Button, "button", {0, 0, 10, 10});
    TWinControl_Enable(box, false);
    EXPECT_FALSE(box->Enabled);
    EXPECT_FALSE(edit->Enabled);
    EXPECT_EQ(edit->Color, clBtnFace);
    EXPECT_EQ(combo->Color, clBtnFace);
    EXPECT_FALSE(button->Enabled);
    EXPECT_EQ(button->Color, clBtnFace);
    TWinControl_Enable(box, true);
    EXPECT_TRUE(edit->Enabled);
    EXPECT_EQ(edit->Color, clWindow);
    EXPECT_EQ(combo->Color, clWindow);
    EXPECT_TRUE(button->Enabled);
}

struct IntCase {
    const char *name;
    const char *text;
    int32_t expected;
};
class EditInt : public ::testing::TestWithParam<IntCase> {};
TEST_P(EditInt, ReadsTheNumberOrTheDefault)
{
    Form f("frm");
    Control *e = MakeCtl(f, nullptr, CtlKind::Edit, "e", {});
    e->Text = GetParam().text;
    // The default of -7 appears in none of the texts, so this result can only mean that the text
    // was refused.
    EXPECT_EQ(TEdit_GetInt(e, -7), GetParam().expected);
}
// The whole text has to be a number: blanks around it are accepted, but "12px" gives the default
// instead of 12. 2147483648 is one more than an int32_t holds and gives the default rather than
// wrapping round.
INSTANTIATE_TEST_SUITE_P(Dialogs, EditInt,
                         ::testing::Values(IntCase{"plain", "640", 640}, IntCase{"negative", "-640", -640},
                                           IntCase{"blanks", "  12 ", 12}, IntCase{"letters", "abc", -7},
                                           IntCase{"trailing", "12px", -7}, IntCase{"empty", "", -7},
                                           IntCase{"too_big", "2147483648", -7},
                                           IntCase{"largest", "2147483647", 2147483647}),
                         test::CaseName{});

TEST_F(Dialogs, YesNoOffersYesAsDefaultOnlyForOne)
{
    for (int32_t def : {1, 0, 2}) {
        std::string defaultCaption;
        // The script has to be queued before YesNo is called, since the call returns after the
        // form has closed. It may capture the local string by reference because it runs inside
        // that call.
        ui.Then([&](Form &f) {
            for (Control *c : f.Children)
                if (c->Default) defaultCaption = c->Caption;
            Click(f, "btn0");
        });
        EXPECT_EQ(YesNo("Really?", def), 'Y');
        EXPECT_EQ(defaultCaption, def == 1 ? "&Yes" : "&No") << def;
    }
    // No, and a box closed by its close box, answer 'N'.
    ui.Then([](Form &f) { Click(f, "btn1"); });
    EXPECT_EQ(YesNo("Really?", 1), 'N');
    // The one queued script was used up by the call before, so the toolkit sends this box a Close
    // event instead of a click.
    EXPECT_EQ(YesNo("Really?", 1), 'N');
    EXPECT_EQ(ui.tk.texts.back(), "Really?");
}

TEST_F(Dialogs, MessageTextIsWrappedToLines)
{
    const std::string text(60, 'a');
    // The width is in pixels and the scripted toolkit counts 7 for a character, so a line of 140
    // holds 20 characters.
    const auto lines = WrapText("one two three four five six seven eight nine ten eleven twelve thirteen", 140);
    ASSERT_GT(lines.size(), 1u);
    for (const std::string &l : lines) EXPECT_LE(TextWidth(l), 140) << l;
    // A word longer than a line stands alone.
    EXPECT_EQ(WrapText(text, 70).size(), 1u);
    // A line break in the text starts a new line even where everything would fit on one.
    EXPECT_EQ(WrapText("a\nb", 400).size(), 2u);
}

// An error raised in a handler does not travel through the toolkit's event code. The form keeps
// it, closes as cancelled and raises it again from ShowModal.
TEST_F(Dialogs, FailingHandlerClosesTheFormAndIsRaisedAfterIt)
{
    Form f("frm");
    Control *b = MakeButton(f, nullptr, "b", {0, 0, 10, 10}, "Go");
    b->OnClick = [] { ErrRaise(ImgErr::Palette, 1); };
    int32_t later = 0;
    Control *other = MakeButton(f, nullptr, "o", {0, 0, 10, 10}, "Other");
    other->OnClick = [&] { ++later; };
    // The script still clicks the second button after the failure. That click must have no effect,
    // which the counter shows.
    ui.Then([](Form &form) {
        Click(form, "b");
        Click(form, "o");
    });
    MonCatchNext();
    // ShowModal is expected to raise, so it runs inside Monitored, and the error can be examined
    // afterwards.
    Monitored("test.Dialog", [&] { f.ShowModal(); });
    EXPECT_TRUE(ErrIs(ImgErr::Palette));
    EXPECT_EQ(later, 0);
    EXPECT_EQ(f.ModalResult, mrCancel);
}

TEST_F(Dialogs, AnotherThreadIsRefusedWhileADialogIsOpen)
{
    Form first("first");
    first.Caption = "First";
    ErrorCode other{};
    // Runs on the first thread while its form is open and waits there for the second thread. The
    // refusal therefore has to come at once: a second dialog that waited for the first to close
    // would block both threads.
    ui.Then([&](Form &) {
        std::thread t([&] {
            Form second("second");
            MonCatchNext();
            Monitored("test.Second", [&] { second.ShowModal(); });
            // Read in the thread that met the error and handed over through the captured variable;
            // the join below makes it visible to the first thread.
            other = ErrLast();
        });
        t.join();
    });
    first.ShowModal();
    EXPECT_EQ(other.Category, ecMessage);
    // One caption means that the refused form never reached the toolkit.
    EXPECT_EQ(ui.tk.captions.size(), 1u);
    // Once the first is closed, another thread may show its own.
    std::thread t([&] {
        Form third("third");
        third.Caption = "Third";
        third.ShowModal();
    });
    t.join();
    EXPECT_EQ(ui.tk.captions.back(), "Third");
}

TEST_F(Dialogs, WithoutDisplayNoToolkitIsLoaded)
{
    // With the scripted toolkit removed, DialogToolkit has to look for a real one.
    SetDialogToolkit(nullptr);
    const char *display = std::getenv("DISPLAY");
    // The value is copied before unsetenv, because the text behind the pointer from getenv may not
    // outlive the change. The pointer itself is used later only to tell whether the variable was
    // set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    std::string why;
    EXPECT_EQ(DialogToolkit(why), nullptr);
    EXPECT_NE(why.find("DISPLAY is not set"), std::string::npos) << why;
    // A dialog that cannot be shown is an error of its own, not a hang.
    int32_t codec = 1;
    EXPECT_FALSE(FFDlgTGA(codec));
    EXPECT_EQ(ErrCategory(), ecMessage);
    EXPECT_EQ(codec, 1);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    // Puts the scripted toolkit back for the rest of the fixture; its scope then restores the one
    // that was there before the test.
    SetDialogToolkit(&ui.tk);
}

// ------------------------------------------------------------ display control

TEST_F(Dialogs, DisplayControlPaintsItsImageThroughTheGraphicsDevice)
{
    Form f("frm");
    Control *panel = MakeCtl(f, nullptr, CtlKind::Panel, "pan", {0, 0, 40, 40});
    TDisplayControl *d = Display_Create_VCL(panel, 0, 0, 4, 2);
    // Room for 4 x 2 pixels of 4 bytes, 16 bytes a row. The filling of 0x55 is none of the
    // expected values, so a byte that Paint left alone would be noticed.
    std::vector<uint8_t> px(4 * 2 * 4, 0x55);
    // Without an image: the control's colour.
    Display_SetColor(d, 0x00302010);  // red 0x10, green 0x20, blue 0x30
    d->Paint(px.data(), 4, 2, 16);
    EXPECT_EQ(px[0], 0x30);
    EXPECT_EQ(px[1], 0x20);
    EXPECT_EQ(px[2], 0x10);
    // An 8-bit image through its palette, rows top first; the dialog's
    // error stays as it was.
    Qimg img{};
    _imgalloc_(&img, 4, 2, "test.Display", 1, 8);
    // Pixel i uses palette entry i, and the three parts of an entry follow different rules, so
    // swapped rows, columns or colours would show.
    for (int i = 0; i < 8; ++i) img.Data[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 8; ++i) {
        img.Palette[3 * i] = static_cast<uint8_t>(10 * i);       // blue
        img.Palette[3 * i + 1] = static_cast<uint8_t>(20 * i);   // green
        img.Palette[3 * i + 2] = static_cast<uint8_t>(250 - i);  // red
    }
    Display_ShowImg(d, &img);
    // Freed before the painting on purpose: the control has to draw from what it kept, not from
    // the caller's image.
    ImgFree(&img);
    // Plants an error as a dialog might have pending. Paint runs between the dialog's own steps
    // and must neither clear nor replace it.
    ErrRestore(ErrCode(ImgErr::Palette));
    d->Paint(px.data(), 4, 2, 16);
    EXPECT_TRUE(ErrIs(ImgErr::Palette));
    ErrClear();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(px[4 * i], 10 * i) << i;
        EXPECT_EQ(px[4 * i + 1], 20 * i) << i;
        EXPECT_EQ(px[4 * i + 2], 250 - i) << i;
    }
    // Takes the pointer by reference and sets it to null.
    Display_Free(d);
    EXPECT_EQ(d, nullptr);
}

// ------------------------------------------------------------ format dialogs

TEST_F(Dialogs, TiffChoiceListsLzwOnlyWhileItsSwitchIsOn)
{
    for (int32_t lzw : {0, -1}) {
        TifState.EnableLZW = lzw;
        std::vector<std::string> items;
        // The script just copies the items and presses nothing, so the toolkit closes the form and
        // the dialog reports a cancel. The copy is needed because the form is gone when the items
        // are checked.
        ui.Then([&](Form &f) { items = Ctl(f, "radOpt").Items; });
        int32_t codec = 1;
        EXPECT_FALSE(FFDlgTIFF(codec));
        ASSERT_EQ(items.size(), lzw ? 5u : 4u);
        EXPECT_EQ(items.back(), "Uncompressed");
        EXPECT_EQ(items[0], "PackBits (Macintosh RLE)");
        if (lzw) {
            EXPECT_EQ(items[3], "LZW Compressed");
        }
    }
    // The switch is global. Left on, it would move "Uncompressed" from index 3 to 4 and upset the
    // TIFF case of the choice dialogs.
    TifState.EnableLZW = 0;
    EXPECT_EQ(ui.tk.captions.back(), "TIFF Compression");
}

// Describes one run of a radio-group dialog: the value passed in, the item it should preselect,
// the item the script picks and the value written back for it.
struct ChoiceCase {
    const char *name;
    bool (*dialog)(int32_t &);
    const char *caption;
    int32_t current;
    int32_t preselected;  // index
    int32_t choose;       // index chosen
    int32_t stored;       // the value written back
};
class ChoiceDialog : public Dialogs, public ::testing::WithParamInterface<ChoiceCase> {};
TEST_P(ChoiceDialog, PreselectsTheCurrentValueAndStoresTheChoice)
{
    const ChoiceCase &c = GetParam();
    // Starts at a value that no selection gives, not even the -1 of an empty one, so a script that
    // did not run would fail the check.
    int32_t seen = -2;
    ui.Then([&](Form &f) {
        seen = Ctl(f, "radOpt").ItemIndex;
        Choose(f, "radOpt", c.choose);
        Click(f, "btnOK");
    });
    int32_t value = c.current;
    EXPECT_TRUE(c.dialog(value));
    EXPECT_EQ(ui.tk.captions.back(), c.caption);
    EXPECT_EQ(seen, c.preselected);
    EXPECT_EQ(value, c.stored);
    // Cancel leaves the value as it was.
    value = c.current;
    // Makes the same choice as before but leaves through Cancel, which shows that the value is
    // written on OK and not on selecting.
    ui.Then([&](Form &f) {
        Choose(f, "radOpt", c.choose);
        Click(f, "btnCancel");
    });
    EXPECT_FALSE(c.dialog(value));
    EXPECT_EQ(value, c.current);
}
// Index and stored value are separate things: with TGA, index 1 stores 0, and with TIFF, index 2
// stores 32946. A current value that matches no item, such as 7 for TGA, preselects the first.
INSTANTIATE_TEST_SUITE_P(Dialogs, ChoiceDialog,
                         ::testing::Values(ChoiceCase{"tga_odd_value_preselects_rle", FFDlgTGA, "TGA Compression", 7, 0,
                                                      1, 0},
                                           ChoiceCase{"tga_raw", FFDlgTGA, "TGA Compression", 0, 1, 0, 1},
                                           ChoiceCase{"sgi", FFDlgSGI, "SGI Compression", 1, 0, 1, 0},
                                           ChoiceCase{"ras", FFDlgRAS, "RAS Compression", 0, 1, 0, 1},
                                           ChoiceCase{"pnm_ascii", FFDlgPNM, "PNM Format", 0, 0, 1, 1},
                                           ChoiceCase{"tiff_deflate", FFDlgTIFF, "TIFF Compression", 1, 3, 2, 32946},
                                           ChoiceCase{"tiff_jpeg", FFDlgTIFF, "TIFF Compression", 7, 1, 0, 32773}),
                         test::CaseName{});

TEST_F(Dialogs, ChoiceFormIsSizedToItsTexts)
{
    ChoiceDesc d;
    d.Caption = "Test";
    d.Count = 9;  // clamped to five
    const char *texts[] = {"a", "bb", "a rather long item text", "c", "d"};
    for (int i = 0; i < 5; ++i) {
        d.Items[i] = texts[i];
        d.Values[i] = i;
    }
    TfrmDlgSelect f(d);
    // The longest text has 23 characters of 7 pixels, and 50 are added for the button and the
    // margins: 211. Five items of 20 pixels and 26 for the frame give a height of 126.
    const int32_t width = 7 * 23 + 50;
    EXPECT_EQ(f.radOpt->Bounds.Width, width);
    EXPECT_EQ(f.radOpt->Bounds.Height, 20 * 5 + 26);
    // The buttons keep their distance from the group's right edge.
    EXPECT_EQ(f.btnOK->Bounds.X - (f.radOpt->Bounds.X + f.radOpt->Bounds.Width), 8);
    EXPECT_EQ(f.Bounds.Width - (f.btnOK->Bounds.X + f.btnOK->Bounds.Width), 8);
    EXPECT_EQ(f.Bounds.Height, 8 * 2 + 20 * 5 + 26);
    EXPECT_EQ(f.radOpt->Items.size(), 5u);
}

// Describes one slider dialog: the value passed in, the upper end of its range and the size of a
// page step.
struct SliderCase {
    const char *name;
    bool (*dialog)(int32_t &);
    const char *caption;
    int32_t current;
    int32_t max;
    int32_t large;
};
class OneValueDialog : public Dialogs, public ::testing::WithParamInterface<SliderCase> {};
TEST_P(OneValueDialog, ShowsTheValueOnItsSliderAndStoresTheMovedOne)
{
    const SliderCase &c = GetParam();
    ui.Then([&](Form &f) {
        Control &bar = Ctl(f, "ScrollBar1");
        EXPECT_TRUE(bar.Reporting);
        EXPECT_EQ(bar.Max, c.max);
        EXPECT_EQ(bar.LargeChange, c.large);
        EXPECT_EQ(bar.Position, c.current);
        EXPECT_EQ(Ctl(f, "edValue").Text, std::to_string(c.current));
        EXPECT_EQ(Ctl(f, "GroupBox1").Caption, c.caption);
        // One below the maximum differs from the starting value in both cases, 99 against 85 and 8
        // against 7, so the result shows that the move was taken over.
        Drag(f, "ScrollBar1", c.max - 1);
        Release(f, "ScrollBar1");
        EXPECT_EQ(Ctl(f, "edValue").Text, std::to_string(c.max - 1));
        Click(f, "btnOK");
    });
    int32_t value = c.current;
    EXPECT_TRUE(c.dialog(value));
    EXPECT_EQ(ui.tk.captions.back(), c.caption);
    EXPECT_EQ(value, c.max - 1);
    // A value beyond the range is shown at the end of it.
    value = c.max + 50;
    // With a maximum of 100 the value 150 is shown at 100. No button is pressed, so the dialog is
    // cancelled and the caller keeps its 150: the limit applies to the display alone.
    ui.Then([&](Form &f) { EXPECT_EQ(Ctl(f, "ScrollBar1").Position, c.max); });
    EXPECT_FALSE(c.dialog(value));
    EXPECT_EQ(value, c.max + 50);
}
INSTANTIATE_TEST_SUITE_P(Dialogs, OneValueDialog,
                         ::testing::Values(SliderCase{"jpeg", FFDlgJPEG, "JPEG Quality", 85, 100, 10},
                                           SliderCase{"png", FFDlgPNG, "PNG Compression Level", 7, 9, 1}),
                         test::CaseName{});

TEST_F(Dialogs, VozDialogStoresCodecAndClampedKeyFrameRate)
{
    // The codec numbers run against the order of the items: 0 selects index 1, and choosing index
    // 0 stores 1.
    int32_t codec = 0, keys = 25;
    ui.Then([](Form &f) {
        EXPECT_EQ(Ctl(f, "radCompr").ItemIndex, 1);  // BEST
        EXPECT_EQ(Ctl(f, "radCompr").Items[0], "FAST Codec");
        EXPECT_EQ(Ctl(f, "edKFM").Text, "25");
        Choose(f, "radCompr", 0);
        // A number below zero is accepted as input but stored as 0, unlike the word further down,
        // which leaves the old rate.
        Type(f, "edKFM", "-4");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFDlgVOZ(codec, keys));
    EXPECT_EQ(ui.tk.captions.back(), "VOZ Settings");
    EXPECT_EQ(codec, 1);
    EXPECT_EQ(keys, 0);
    // Not a number: the rate stays; a codec matching no item selects the first.
    codec = 5;
    keys = 12;
    ui.Then([](Form &f) {
        EXPECT_EQ(Ctl(f, "radCompr").ItemIndex, 0);
        Type(f, "edKFM", "often");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFDlgVOZ(codec, keys));
    EXPECT_EQ(keys, 12);
    EXPECT_EQ(codec, 1);
}

TEST_F(Dialogs, MpegPresetsSetTheRateAndLockTheEdits)
{
    // A global switch, turned off again at the end so that other tests start without MPEG-2.
    MpgEnableMPEG2(true);
    int32_t type = 2, rate = 1125;
    ui.Then([](Form &f) {
        EXPECT_TRUE(Ctl(f, "radMpeg2").Checked);
        // 1125 matches none of the presets, so no item is selected and both edits can be typed
        // into.
        EXPECT_EQ(Ctl(f, "lstPresets").ItemIndex, -1);
        EXPECT_EQ(Ctl(f, "lstPresets").Items.size(), 10u);
        EXPECT_EQ(Ctl(f, "edBits").Text, "1125");
        // The byte rate is the bit rate divided by 8 with the fraction cut off: 1125 / 8 = 140.6
        // is shown as 140.
        EXPECT_EQ(Ctl(f, "edBytes").Text, "140");
        EXPECT_TRUE(Ctl(f, "edBits").Enabled);
        // The preset of 300 kilobytes fills in 300 x 8 = 2400 kilobits and locks both edits.
        // "Custom" unlocks them but leaves the rate, which is why 2400 is what OK stores.
        Choose(f, "lstPresets", 2);  // "300 kilobytes/sec (CDROM 2x)"
        EXPECT_EQ(Ctl(f, "edBits").Text, "2400");
        EXPECT_EQ(Ctl(f, "edBytes").Text, "300");
        EXPECT_FALSE(Ctl(f, "edBits").Enabled);
        EXPECT_FALSE(Ctl(f, "edBytes").Enabled);
        Choose(f, "lstPresets", 9);  // "Custom"
        EXPECT_TRUE(Ctl(f, "edBytes").Enabled);
        Check(f, "radMpeg1", true);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFDlgMPEG(type, rate));
    EXPECT_EQ(ui.tk.captions.back(), "MPEG Compression");
    EXPECT_EQ(type, 1);
    EXPECT_EQ(rate, 2400);
    MpgEnableMPEG2(false);
}

TEST_F(Dialogs, MpegRateEditsClampAndFollowEachOther)
{
    MpgEnableMPEG2(true);
    // Far above the limit: the edit opens at 102400 instead.
    int32_t type = 1, rate = 500000;
    ui.Then([](Form &f) {
        EXPECT_EQ(Ctl(f, "edBits").Text, "102400");
        // The limit in bytes is 102400 / 8 = 12800, so 20000 falls back to it and the bit rate
        // stays at its own limit.
        Type(f, "edBytes", "20000");
        EXPECT_EQ(Ctl(f, "edBits").Text, "102400");
        EXPECT_EQ(Ctl(f, "edBytes").Text, "12800");
        Type(f, "edBits", "800");
        EXPECT_EQ(Ctl(f, "edBytes").Text, "100");
        // A text that is no number brings back the last good rate, while the negative one below
        // counts as a number and becomes 0.
        Type(f, "edBits", "fast");
        EXPECT_EQ(Ctl(f, "edBits").Text, "800");
        Type(f, "edBytes", "-3");
        EXPECT_EQ(Ctl(f, "edBits").Text, "0");
        Type(f, "edBits", "960");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFDlgMPEG(type, rate));
    EXPECT_EQ(rate, 960);
    MpgEnableMPEG2(false);
}

// With the switch off, a stored type of 2 cannot be kept: the dialog opens on MPEG-1, and OK
// writes 1 back.
TEST_F(Dialogs, MpegTwoIsOfferedOnlyWhenEnabled)
{
    MpgEnableMPEG2(false);
    int32_t type = 2, rate = 1125;
    ui.Then([](Form &f) {
        Control &two = Ctl(f, "radMpeg2");
        EXPECT_EQ(two.Caption, "MPEG-2 not enabled (see documentation)");
        EXPECT_FALSE(two.Enabled);
        // The longer caption needs more room, so the button is widened to the box less its left
        // offset on both sides.
        EXPECT_EQ(two.Bounds.Width, Ctl(f, "boxFormat").Bounds.Width - 2 * two.Bounds.X);
        EXPECT_TRUE(Ctl(f, "radMpeg1").Checked);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFDlgMPEG(type, rate));
    EXPECT_EQ(type, 1);
}

// The format set in the options decides which dialog FFSaveDlg opens and which of their fields it
// changes. Here one set of options is switched from JPEG to VOZ.
TEST_F(Dialogs, SaveOptionsShowTheDialogOfTheirFormat)
{
    FFSaveOpts opts;
    FFSaveReset(opts);
    FFSaveSetFormat(opts, FFGetID("x.jpg", ffWrite));
    ui.Then([](Form &f) {
        Drag(f, "ScrollBar1", 40);
        Release(f, "ScrollBar1");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFSaveDlg(opts, 320, 240, 24));
    EXPECT_EQ(opts.JPEGQuality, 40);
    EXPECT_EQ(FFSaveCodecName(opts), "JPEG quality: 40%");
    // Cancelled, the options stay.
    EXPECT_FALSE(FFSaveDlg(opts, 320, 240, 24));
    EXPECT_EQ(opts.JPEGQuality, 40);
    FFSaveSetFormat(opts, FFGetID("x.voz", ffWrite));
    ui.Then([](Form &f) {
        Choose(f, "radCompr", 1);
        Type(f, "edKFM", "50");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFSaveDlg(opts, 320, 240, 24));
    EXPECT_EQ(opts.VOZCodec, 0);
    EXPECT_EQ(opts.VOZKeyFrameRate, 50);
    // The JPEG dialog, its cancelled repeat and the VOZ dialog: one form for each call and no
    // further message box.
    EXPECT_EQ(ui.tk.captions.size(), 3u);
}

}  // namespace
}  // namespace rix
