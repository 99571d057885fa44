// The compressor dialog of AVI output over a compressor list of the test's
// own, driven through its controls' events without a display.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "dialog_test_support.h"
#include "dialogs/avi_dialog.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "formats/avi_codec.h"
#include "formats/format.h"
#include "test_support.h"

namespace rix {
namespace {

using namespace dialogs;
using namespace test;

// The AVI layer as the dialog sees it.
struct FakeAvi {
    // The two lists run in parallel: records[i] holds the default settings of entries[i]. Reset
    // fills them in one order, and the service that looks up a record by index depends on it.
    std::vector<AviDlgEntry> entries;
    std::vector<AviCodecRec> records;
    AviCodecRec current{};
    // Width, height and depth of the last request for the list, in that order.
    int32_t asked[3] = {};
    int32_t rebuilds = 0, abouts = 0, configures = 0;
};
// Global because the service lambdas capture nothing. The fixture calls Reset before each test, so
// no counts or choices carry over.
FakeAvi gAvi;

// One flag, quality, also decides whether the entry can be configured and takes a data rate. An
// entry that is not usable gets a zero output size, which the dialog shows as "not supported".
AviDlgEntry Entry(const char *fcc, const char *name, bool encoder, bool usable, bool quality, bool keys)
{
    AviDlgEntry e;
    e.Fcc = FourCC(fcc[0], fcc[1], fcc[2], fcc[3]);
    e.Name = name;
    e.Encoder = encoder;
    e.Usable = usable;
    e.CanAbout = true;
    e.CanConfigure = quality;
    e.QualityFlag = quality;
    e.KeyFrameFlag = keys;
    e.DataRateFlag = quality;
    e.OutWidth = usable ? 320 : 0;
    e.OutHeight = usable ? 240 : 0;
    e.OutBits = usable ? 24 : 0;
    return e;
}

// Without usable entries nothing in the list fits the frame, which leaves the compatible list
// empty. The order of the four entries matters, as the tests pick them by position.
void Reset(bool withUsable = true)
{
    gAvi = FakeAvi{};
    gAvi.entries = {Entry("cvid", "Cinepak Codec by Radius", true, withUsable, true, true),
                    Entry("BIG ", "Only for large frames", true, false, true, false),
                    Entry("dvsd", "DV video decoder", false, false, false, false),
                    Entry("DIB ", "Full Frames, Uncompressed", true, withUsable, false, false)};
    // Differs from the 24-bit input on purpose, so the output label cannot pass by repeating the
    // input's depth.
    gAvi.entries[0].OutBits = withUsable ? 16 : 0;
    for (const AviDlgEntry &e : gAvi.entries) {
        AviCodecRec r{};
        r.fccHandler = e.Fcc;
        // Defaults exist only where the entry has the matching flag: 75 for quality and 15 for key
        // frames, otherwise 0.
        r.quality = e.QualityFlag ? 75 : 0;
        r.keyFrameRate = e.KeyFrameFlag ? 15 : 0;
        r.dataRate = 0;
        r.bpp = 24;
        gAvi.records.push_back(r);
    }
    gAvi.current = gAvi.records[0];
    gAvi.current.fccHandler = FourCC('C', 'V', 'I', 'D');  // found without regard to case
    // These three differ from the defaults in records[0], 60 against 75, 30 against 15 and 200
    // against 0, so a test can tell the settings in force from the compressor's own.
    gAvi.current.quality = 60;
    gAvi.current.keyFrameRate = 30;
    gAvi.current.dataRate = 200;
}

// The services are given by position, so their order here must follow the order of the struct's
// fields. Calls that would open driver windows only count.
const AviDlgServices Fake{
    [](int32_t w, int32_t h, int32_t bpp) {
        gAvi.asked[0] = w, gAvi.asked[1] = h, gAvi.asked[2] = bpp;
        return gAvi.entries;
    },
    [] { ++gAvi.rebuilds; },
    [](AviCodecRec &rec) { rec = gAvi.current; },
    [](const AviCodecRec &rec) { gAvi.current = rec; },
    [](AviCodecRec &rec, int32_t index) { rec = gAvi.records[static_cast<size_t>(index)]; },
    [](int32_t) { ++gAvi.abouts; },
    [](AviCodecRec &) { ++gAvi.configures; },
};

class AviDialog : public ::testing::Test {
protected:
    test::ErrorScope errors;
    test::ToolkitScope ui;
    // Members are built in order of declaration, so this count is taken after the two scopes above
    // exist. TearDown runs before they are destroyed and compares against the same state.
    int32_t blocks = MemCount();
    void SetUp() override { Reset(); }
    void TearDown() override { EXPECT_EQ(MemCount(), blocks); }
};

TEST_F(AviDialog, OpensOnTheCompressorInForceWithItsSettings)
{
    // The handler is queued here and runs when the dialog opens inside DlgAVI below. Its last
    // click closes the dialog and decides the result.
    ui.Then([](Form &f) {
        EXPECT_EQ(f.Caption, "Select AVI Video Format");
        EXPECT_EQ(Ctl(f, "lstWhat").ItemIndex, 0);
        EXPECT_EQ(Ctl(f, "lstWhat").Items[2], "All installed codecs");
        // Compatible only: Cinepak and full frames.
        const std::vector<std::string> shown{"Cinepak Codec by Radius", "Full Frames, Uncompressed"};
        EXPECT_EQ(Ctl(f, "lstCodecs").Items, shown);
        EXPECT_EQ(Ctl(f, "lstCodecs").ItemIndex, 0);
        EXPECT_EQ(f.ActiveControl, &Ctl(f, "lstCodecs"));
        // The number is the code as a little-endian integer, so the letters read backwards: 64h is
        // d, 69h i, 76h v and 63h c.
        EXPECT_EQ(Ctl(f, "labFCC").Caption, "cvid,  64697663h");
        EXPECT_EQ(Ctl(f, "labEncode").Caption, "Yes");
        EXPECT_EQ(Ctl(f, "labInRes").Caption, "320x240, 24-bit");
        EXPECT_EQ(Ctl(f, "labOutRes").Caption, "320x240, 16-bit");
        EXPECT_TRUE(Ctl(f, "labOutRes").Bold);
        // The settings in force, not the compressor's defaults.
        EXPECT_EQ(Ctl(f, "barQuality").Position, 60);
        EXPECT_EQ(Ctl(f, "labQualityValue").Caption, "60%");
        EXPECT_TRUE(Ctl(f, "chkKFM").Checked);
        EXPECT_EQ(Ctl(f, "edKFM").Text, "30");
        EXPECT_TRUE(Ctl(f, "chkDataRate").Checked);
        EXPECT_EQ(Ctl(f, "edDataRate").Text, "200");
        EXPECT_TRUE(Ctl(f, "btnConfig").Enabled);
        Click(f, "btnOK");
    });
    EXPECT_TRUE(DlgAVI(Fake, 320, 240, 24));
    EXPECT_EQ(gAvi.asked[0], 320);
    EXPECT_EQ(gAvi.asked[2], 24);
    // The record started with the code in capitals. After OK it holds the spelling of the list
    // entry.
    EXPECT_EQ(gAvi.current.fccHandler, FourCC('c', 'v', 'i', 'd'));
    EXPECT_EQ(gAvi.current.quality, 60);
    EXPECT_EQ(gAvi.current.keyFrameRate, 30);
    EXPECT_EQ(gAvi.current.dataRate, 200);
}

TEST_F(AviDialog, ShowFiltersTheListByWhatEachCompressorCan)
{
    ui.Then([](Form &f) {
        // Filter 1 shows encoders whether or not they take this frame: three of the four entries.
        // Filter 2 adds the DV decoder, and filter 0 keeps only encoders that are usable.
        Choose(f, "lstWhat", 1);
        EXPECT_EQ(Ctl(f, "lstCodecs").Items.size(), 3u);
        EXPECT_EQ(Ctl(f, "lstCodecs").Items[1], "Only for large frames");
        Choose(f, "lstWhat", 2);
        EXPECT_EQ(Ctl(f, "lstCodecs").Items.size(), 4u);
        // Under filter 2 the third row is the DV decoder, which has no flag set and no output
        // size. Its settings controls must therefore be off, and the quality bar's range must
        // shrink to 0.
        Choose(f, "lstCodecs", 2);
        EXPECT_EQ(Ctl(f, "labEncode").Caption, "No");
        EXPECT_EQ(Ctl(f, "labOutRes").Caption, "not supported");
        EXPECT_FALSE(Ctl(f, "barQuality").Enabled);
        EXPECT_EQ(Ctl(f, "barQuality").Max, 0);
        EXPECT_FALSE(Ctl(f, "chkKFM").Enabled);
        EXPECT_FALSE(Ctl(f, "labKFM").Enabled);
        EXPECT_FALSE(Ctl(f, "edKFM").Enabled);
        EXPECT_FALSE(Ctl(f, "btnConfig").Enabled);
        // Back to compatible ones: the current one is not shown, the first is taken.
        Choose(f, "lstWhat", 0);
        EXPECT_EQ(Ctl(f, "lstCodecs").ItemIndex, 0);
        EXPECT_EQ(Ctl(f, "labFCC").Caption, "cvid,  64697663h");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(DlgAVI(Fake, 320, 240, 24));
    // Choosing a compressor takes its own settings.
    EXPECT_EQ(gAvi.current.quality, 75);
    // The opening values were 30 and 200. Finding 15 and 0 shows that the automatic pick of the
    // first row loads defaults just as a choice by hand does.
    EXPECT_EQ(gAvi.current.keyFrameRate, 15);
    EXPECT_EQ(gAvi.current.dataRate, 0);
}

TEST_F(AviDialog, UncheckedKeyFramesAndDataRateStoreZero)
{
    ui.Then([](Form &f) {
        Check(f, "chkKFM", false);
        EXPECT_FALSE(Ctl(f, "edKFM").Enabled);
        // Switched off and on again so that the box ends up checked. The zero stored later then
        // comes from the text, which is no number, and not from the box.
        Check(f, "chkDataRate", false);
        Check(f, "chkDataRate", true);
        Type(f, "edDataRate", "lots");
        Click(f, "btnOK");
    });
    EXPECT_TRUE(DlgAVI(Fake, 320, 240, 24));
    EXPECT_EQ(gAvi.current.keyFrameRate, 0);
    EXPECT_EQ(gAvi.current.dataRate, 0);
}

TEST_F(AviDialog, EmptyCompatibleListTellsThereIsNone)
{
    // SetUp has already filled the fake with usable entries, so it is filled again without them
    // before the dialog opens.
    Reset(false);
    ui.Then([](Form &f) {
        EXPECT_TRUE(Ctl(f, "lstCodecs").Items.empty());
        // A click with nothing selected and a selection of -1 both have no entry to show. Each
        // must give the message and not index the list.
        Click(f, "lstCodecs");
        Choose(f, "lstCodecs", -1);
        Click(f, "btnCancel");
    });
    EXPECT_FALSE(DlgAVI(Fake, 320, 240, 24));
    // When the list was filled, and for each selection.
    ASSERT_EQ(ui.tk.texts.size(), 3u);
    for (const std::string &t : ui.tk.texts) EXPECT_EQ(t, "No compatible codec can be found.");
}

TEST_F(AviDialog, CancelLeavesTheCompressorInForce)
{
    const AviCodecRec before = gAvi.current;
    ui.Then([](Form &f) {
        // The entry chosen has a quality of 75 where the record in force has 60, so a choice
        // written before OK would show in the comparison below.
        Choose(f, "lstCodecs", 1);
        Click(f, "btnCancel");
    });
    EXPECT_FALSE(AviSelectVC(Fake, 320, 240, 24));
    EXPECT_EQ(gAvi.current.fccHandler, before.fccHandler);
    EXPECT_EQ(gAvi.current.quality, before.quality);
}

TEST_F(AviDialog, ButtonsReachTheDriverAndTheSystemDefaults)
{
    // Handlers run in the order they were queued, one for each window that opens. This one serves
    // the main dialog. Its two clicks on Button1 each open a question, answered by the second and
    // third handlers while this one is still running.
    ui.Then([](Form &f) {
        Click(f, "btnConfig");
        Click(f, "btnAbout");
        Click(f, "Button1");  // answered No
        Click(f, "Button1");  // answered Yes
        Click(f, "btnOK");
    });
    ui.Then([](Form &f) {
        EXPECT_TRUE(Ctl(f, "btn1").Default);  // No is the default
        Click(f, "btn1");
    });
    ui.Then([](Form &f) { Click(f, "btn0"); });
    EXPECT_TRUE(AviSelectVC(Fake, 320, 240, 24));
    EXPECT_EQ(gAvi.configures, 1);
    EXPECT_EQ(gAvi.abouts, 1);
    // One rebuild for two questions shows that the answer No stops before the service is called.
    EXPECT_EQ(gAvi.rebuilds, 1);
    EXPECT_EQ(ui.tk.texts[0], "Do you want to reload system default settings? This will affect all AVI codecs.");
    // The system defaults replace the settings chosen.
    EXPECT_EQ(gAvi.current.quality, 75);
}

TEST_F(AviDialog, ListsTheInstalledCompressorsByWhatTheyCanDoForTheFrame)
{
    // Cinepak takes sides that are multiples of four only.
    std::vector<std::string> compatible, capable, all;
    // The lists are copied out while the form exists, because they are compared only after the
    // dialog has closed.
    ui.Then([&](Form &f) {
        compatible = Ctl(f, "lstCodecs").Items;
        Choose(f, "lstWhat", 1);
        capable = Ctl(f, "lstCodecs").Items;
        Choose(f, "lstWhat", 2);
        all = Ctl(f, "lstCodecs").Items;
        Click(f, "btnCancel");
    });
    AviCodecRec rec{};
    AviCodecGetCurrent(rec);
    // This goes through the real compressor list, not the fake. Both sides leave a remainder of 2
    // when divided by four, so Cinepak falls out of the compatible list but stays among the
    // encoders.
    EXPECT_FALSE(AviSaveDialog(rec, 322, 242, 24));
    auto has = [](const std::vector<std::string> &v, const std::string &name) {
        return std::find(v.begin(), v.end(), name) != v.end();
    };
    const std::string cinepak = AviCodecName(rec);
    EXPECT_FALSE(has(compatible, cinepak)) << cinepak;
    EXPECT_TRUE(has(capable, cinepak));
    EXPECT_TRUE(has(all, cinepak));
    EXPECT_TRUE(has(compatible, "Full Frames, Uncompressed"));
    EXPECT_GT(all.size(), capable.size());  // decoders only are listed last of all
    EXPECT_EQ(ui.tk.captions.size(), 1u);
}

TEST_F(AviDialog, AcceptedChoiceBecomesTheCompressorOfTheSaveOptions)
{
    FFSaveOpts opts;
    FFSaveReset(opts);
    // The format is taken from the file name's extension, and the name need not exist on disk.
    FFSaveSetFormat(opts, FFGetID("x.avi", ffWrite));
    ui.Then([](Form &f) {
        Choose(f, "lstWhat", 0);
        const std::vector<std::string> &items = Ctl(f, "lstCodecs").Items;
        // Looked up by name because the row depends on which compressors are installed. If it is
        // missing, ASSERT_NE leaves only this handler, not the whole test.
        const auto full = std::find(items.begin(), items.end(), "Full Frames, Uncompressed");
        ASSERT_NE(full, items.end());
        Choose(f, "lstCodecs", static_cast<int32_t>(full - items.begin()));
        Click(f, "btnOK");
    });
    EXPECT_TRUE(FFSaveDlg(opts, 320, 240, 24));
    EXPECT_EQ(opts.AviCodec.fccHandler, FourCC('D', 'I', 'B', ' '));
    EXPECT_EQ(FFSaveCodecName(opts), "Full Frames, Uncompressed");
    // Put Cinepak back in force for the tests that follow.
    AviCodecRec cvid{};
    AviCodecFill(cvid, FourCC('c', 'v', 'i', 'd'));
    AviCodecSetCurrent(cvid);
}

TEST_F(AviDialog, DriversShowTheirSettingsAndAboutBoxThroughTheDialogs)
{
    // The drivers find the windows of the dialog layer once it has a toolkit.
    std::string why;
    ASSERT_NE(DialogToolkit(why), nullptr);
    AviCodecsInit();
    AviCodecRec rec{};
    AviCodecFill(rec, FourCC('F', 'F', 'V', '1'));
    std::vector<std::string> labels;
    ui.Then([&](Form &f) {
        // The settings window makes one label per setting. A match of rfind at position 0 is a
        // prefix test, which leaves out other labels.
        for (Control *c : f.Children)
            if (c->Kind == CtlKind::Label && c->Name.rfind("labSetting", 0) == 0) labels.push_back(c->Caption);
        EXPECT_EQ(Ctl(f, "lstValue0").Items, (std::vector<std::string>{"Golomb-Rice", "Range"}));
        // Row 1 is "Range", and the same number is expected in byte 8 of the state further down.
        Choose(f, "lstValue0", 1);
        Type(f, "edValue2", "99999");  // key frames: clamped to 10000
        Click(f, "btnOK");
    });
    AviCodecConfigure(rec);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "Entropy coder:");
    EXPECT_EQ(labels[2], "Key frame every (frames):");
    EXPECT_EQ(ui.tk.captions.back(), "FFV1 lossless video Settings");
    // Must hold before the bytes are read: the checks below reach up to index 18.
    ASSERT_GE(rec.stateSize, 20);
    EXPECT_EQ(rec.cLpParms[8], 1);  // the range coder
    // The key frame interval is put together from its lowest byte up. 10000 is 2710h, so the bytes
    // are 10h, 27h and 0: 16 + 39 * 256 = 10000.
    const uint32_t keys = rec.cLpParms[16] | (rec.cLpParms[17] << 8) | (rec.cLpParms[18] << 16);
    EXPECT_EQ(keys, 10000u);
    // Cancelled, the state stays.
    const AviCodecRec before = rec;
    // No handler is queued for this second window, so nothing is typed or accepted in it. The
    // state is then compared byte for byte.
    AviCodecConfigure(rec);
    EXPECT_EQ(std::memcmp(before.cLpParms, rec.cLpParms, sizeof rec.cLpParms), 0);

    AviCodecAbout(FourCC('c', 'v', 'i', 'd'));
    ASSERT_FALSE(ui.tk.texts.empty());
    EXPECT_NE(ui.tk.texts.back().find("Four-character code: cvid"), std::string::npos) << ui.tk.texts.back();
    EXPECT_NE(ui.tk.texts.back().find("libavcodec"), std::string::npos);
    EXPECT_EQ(ui.tk.captions.back(), "About Cinepak");
}

TEST_F(AviDialog, TextsOfTheCodecInformation)
{
    EXPECT_EQ(AviResText(320, 240, 24), "320x240, 24-bit");
    // One zero side is enough to count as no format, whatever the other side and the depth say.
    EXPECT_EQ(AviResText(320, 0, 24), "not supported");
    // Again the last letter comes first: 47h is G, 50h P, 4Ah J and 4Dh M.
    EXPECT_EQ(AviFccText(FourCC('M', 'J', 'P', 'G')), "MJPG,  47504A4Dh");
}

}  // namespace
}  // namespace rix
