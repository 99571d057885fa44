// The save options: defaults, the setters by current format, the prepared
// values, the codec names and the calls that need the AVI layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "test_support.h"

using namespace rix;

namespace {

// Fixture shared by every test here. GoogleTest builds a new object for each test and each
// parameter case, so opts is zeroed by its initializer and then filled by FFSaveReset before the
// body runs. No test depends on settings left by another, and the parameterized fixtures below
// inherit the same starting point.
class SaveOptions : public ::testing::Test {
protected:
    SaveOptions() { FFSaveReset(opts); }
    FFSaveOpts opts{};
    test::ErrorScope errors;
};

TEST_F(SaveOptions, ResetGivesEveryDefault)
{
    // Flags in this record use -1 for true and 0 for false, as the HasDialog check in the next
    // test shows.
    EXPECT_EQ(opts.Valid, -1);
    EXPECT_EQ(opts.HasDialog, -1);
    EXPECT_EQ(opts.Fmt, 0);
    // The four prepared fields start as NoValue and stay so until FFSavePrepare fills those its
    // format uses. Zero could not mark "unset", because 0 is a real codec value for some formats.
    EXPECT_EQ(opts.Codec, NoValue);
    EXPECT_EQ(opts.Quality, NoValue);
    EXPECT_EQ(opts.DataRate, NoValue);
    EXPECT_EQ(opts.KeyFrameRate, NoValue);
    EXPECT_EQ(opts.TGACodec, 1);
    EXPECT_EQ(opts.TIFFCodec, 1);
    EXPECT_EQ(opts.SGICodec, 1);
    EXPECT_EQ(opts.RASCodec, 1);
    EXPECT_EQ(opts.PNMCodec, 0);
    EXPECT_EQ(opts.VOZCodec, 1);
    EXPECT_EQ(opts.PNGLevel, 7);
    EXPECT_EQ(opts.MPEGType, 1);
    EXPECT_EQ(opts.AviCodec.fccHandler, FourCC('c', 'v', 'i', 'd'));
    EXPECT_EQ(opts.JPEGQuality, 85);
    EXPECT_EQ(opts.VOZKeyFrameRate, 25);
    // This is on the stored scale, not the one FFSaveSetDataRate takes: the setter multiplies by 8
    // for this format, so 150 is stored as 1200.
    EXPECT_EQ(opts.MPEGDataRate, 1125);
}

TEST_F(SaveOptions, FormatsWithOptionsHaveADialog)
{
    // The same record passes through all ids, so HasDialog must be cleared as well as set: going
    // from 11 to 12 to 13 it reads -1, 0, -1.
    for (int32_t id = 0; id <= 20; ++id) {
        FFSaveSetFormat(opts, id);
        const bool options = id == 1 || id == 6 || id == 7 || id == 8 || id == 9 || id == 10 || id == 11 || id == 13 ||
                             id == 14 || id == 15;
        EXPECT_EQ(opts.Fmt, id);
        EXPECT_EQ(opts.HasDialog, options ? -1 : 0) << id;
    }
}

// Which field a setter changes for a format; NoValue marks "nothing".
struct SetterCase {
    FileFmtID fmt;
    int which;  // 0 codec, 1 quality, 2 key-frame rate, 3 data rate
    // The argument given to the setter. It is separate from expect because a setter may convert it
    // before storing.
    int32_t value;
    // Null means the setter must leave the whole record alone; expect is then ignored.
    int32_t FFSaveOpts::*field;
    int32_t expect;
};

class SaveOptionsSetters : public SaveOptions, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SaveOptionsSetters, ChangeOnlyTheCurrentFormatsOption)
{
    const SetterCase &c = GetParam();
    FFSaveSetFormat(opts, c.fmt);
    // The copy is taken after the format is chosen, so the changes FFSaveSetFormat makes to Fmt
    // and HasDialog do not count as changes by the setter.
    FFSaveOpts before = opts;
    switch (c.which) {
    case 0:
        FFSaveSetCodec(opts, c.value);
        break;
    case 1:
        FFSaveSetQuality(opts, c.value);
        break;
    case 2:
        FFSaveSetKeyFrameRate(opts, c.value);
        break;
    default:
        FFSaveSetDataRate(opts, c.value);
        break;
    }
    // The one permitted change is also applied to the copy, so the byte comparison below can cover
    // the entire record. With a null field the copy stays as it was and any write by the setter
    // fails the test.
    if (c.field) {
        EXPECT_EQ(opts.*c.field, c.expect);
        before.*c.field = c.expect;
    }
    EXPECT_EQ(0, std::memcmp(&before, &opts, sizeof opts)) << "no other field changes";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveOptionsSetters,
    ::testing::Values(SetterCase{1, 0, 0, &FFSaveOpts::TGACodec, 0}, SetterCase{7, 0, 0, &FFSaveOpts::VOZCodec, 0},
                      SetterCase{9, 0, 3, &FFSaveOpts::PNGLevel, 3}, SetterCase{10, 0, 5, &FFSaveOpts::TIFFCodec, 5},
                      SetterCase{11, 0, 2, &FFSaveOpts::MPEGType, 2}, SetterCase{13, 0, 0, &FFSaveOpts::SGICodec, 0},
                      SetterCase{14, 0, 0, &FFSaveOpts::RASCodec, 0}, SetterCase{15, 0, 1, &FFSaveOpts::PNMCodec, 1},
                      SetterCase{8, 1, 50, &FFSaveOpts::JPEGQuality, 50},
                      SetterCase{7, 2, 10, &FFSaveOpts::VOZKeyFrameRate, 10},
                      SetterCase{11, 3, 150, &FFSaveOpts::MPEGDataRate, 1200},
                      // Options the current format does not have change nothing.
                      SetterCase{7, 1, 50, nullptr, 0}, SetterCase{3, 0, 0, nullptr, 0},
                      SetterCase{2, 0, 0, nullptr, 0}, SetterCase{8, 0, 3, nullptr, 0}, SetterCase{8, 2, 3, nullptr, 0},
                      SetterCase{9, 3, 3, nullptr, 0}, SetterCase{0, 1, 3, nullptr, 0}),
    test::CaseName{});

TEST_F(SaveOptions, AviSettersReachTheCompressorRecord)
{
    FFSaveSetFormat(opts, fidAVI);
    EXPECT_EQ(opts.AviCodec.quality, 75) << "Cinepak's own default";
    FFSaveSetQuality(opts, 50);
    FFSaveSetKeyFrameRate(opts, 12);
    // Unlike the MPEG rate, which is stored times 8, this one goes into the compressor record
    // unscaled.
    FFSaveSetDataRate(opts, 150);
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(opts.AviCodec.quality, 50);
    EXPECT_EQ(opts.AviCodec.keyFrameRate, 12);
    EXPECT_EQ(opts.AviCodec.dataRate, 150) << "kilobytes per second, as given";
    // Another compressor keeps the settings chosen before.
    FFSaveSetCodec(opts, FourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(opts.AviCodec.fccHandler, FourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(opts.AviCodec.quality, 50);
    EXPECT_EQ(opts.AviCodec.keyFrameRate, 12);
    EXPECT_EQ(opts.AviCodec.dataRate, 150);
    // The return value is the frame depth the compressor is to be given. The call also copies the
    // chosen handler into Codec, which the next check reads.
    EXPECT_EQ(FFSavePrepare(opts, 320, 240, 24), 24);
    EXPECT_EQ(opts.Codec, FourCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(FFSaveCodecName(opts), "Motion JPEG");
    // Video 1 takes 5-5-5 frames.
    FFSaveSetCodec(opts, FourCC('M', 'S', 'V', 'C'));
    EXPECT_EQ(FFSavePrepare(opts, 320, 240, 24), 15);
}

struct PrepareCase {
    FileFmtID fmt;
    // bpp is the depth offered to FFSavePrepare and result the depth it answers with, which may
    // differ: format 2 turns 16 into 24, and format 5 turns 24 into 8.
    int32_t bpp, result;
    int32_t codec, quality, dataRate, keyFrameRate;
};

class SaveOptionsPrepare : public SaveOptions, public ::testing::WithParamInterface<PrepareCase> {};

// The prepared fields are still NoValue from the reset, so an N in a case also proves that
// FFSavePrepare left that field untouched.
TEST_P(SaveOptionsPrepare, FillsThePreparedFieldsOfTheFormat)
{
    const PrepareCase &c = GetParam();
    FFSaveSetFormat(opts, c.fmt);
    EXPECT_EQ(FFSavePrepare(opts, 320, 240, c.bpp), c.result);
    EXPECT_EQ(opts.Codec, c.codec);
    EXPECT_EQ(opts.Quality, c.quality);
    EXPECT_EQ(opts.DataRate, c.dataRate);
    EXPECT_EQ(opts.KeyFrameRate, c.keyFrameRate);
}

constexpr int32_t N = NoValue;
// Codec carries whichever option the format has: the PNG level 7 in case 9, the MPEG type 1 in
// case 11. In case 7 a depth of 15 becomes 16, with codec 1 and key-frame rate 25 taken from the
// defaults. Format 4 yields NoValue as its depth and fills nothing.
INSTANTIATE_TEST_SUITE_P(Formats, SaveOptionsPrepare,
                         ::testing::Values(PrepareCase{2, 16, 24, N, N, N, N}, PrepareCase{5, 24, 8, N, N, N, N},
                                           PrepareCase{12, 24, 0, N, N, N, N}, PrepareCase{3, 32, 24, N, N, N, N},
                                           PrepareCase{1, 15, 15, 1, N, N, N}, PrepareCase{7, 15, 16, 1, N, N, 25},
                                           PrepareCase{8, 8, 24, N, 85, N, N}, PrepareCase{9, 8, 8, 7, N, N, N},
                                           PrepareCase{10, 8, 8, 1, N, N, N}, PrepareCase{11, 24, 24, 1, N, 1125, N},
                                           PrepareCase{13, 24, 24, 1, N, N, N}, PrepareCase{14, 8, 8, 1, N, N, N},
                                           PrepareCase{15, 8, 24, 0, N, N, N}, PrepareCase{4, 8, N, N, N, N, N}),
                         test::CaseName{});

// FFSavePrepare writes only the fields its format uses and does not clear the others. Quality 85
// therefore survives from the JPEG call after the TGA call has set Codec to 1, and a reader must
// look only at the fields that belong to the current format.
TEST_F(SaveOptions, PreparedFieldsOfAnotherFormatKeepTheirValues)
{
    FFSaveSetFormat(opts, fidJPG);
    FFSavePrepare(opts, 8, 8, 24);
    FFSaveSetFormat(opts, fidTGA);
    FFSavePrepare(opts, 8, 8, 24);
    EXPECT_EQ(opts.Quality, 85);
    EXPECT_EQ(opts.Codec, 1);
}

struct NameCase {
    FileFmtID fmt;
    // Null keeps the default from the reset, and value is then ignored.
    int32_t FFSaveOpts::*field;
    int32_t value;
    const char *name;
};

class SaveOptionsCodecName : public SaveOptions, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SaveOptionsCodecName, NamesTheCompression)
{
    const NameCase &c = GetParam();
    FFSaveSetFormat(opts, c.fmt);
    // The value is written straight into the record, so the result depends on FFSaveCodecName
    // alone. FFSavePrepare is not called either: the name has to come from the format's own field,
    // as Codec is still NoValue.
    if (c.field) opts.*c.field = c.value;
    EXPECT_EQ(FFSaveCodecName(opts), c.name);
}

// The same number means different things by format: the default 1 is run-length encoding for
// formats 1 and 13 but uncompressed for 10. Values without a name, such as 5 for VOZCodec or 3 for
// MPEGType, give "N/A". Formats 2, 3, 5 and 12 have no option field and get a fixed name.
INSTANTIATE_TEST_SUITE_P(
    Formats, SaveOptionsCodecName,
    ::testing::Values(
        NameCase{8, nullptr, 0, "JPEG quality: 85%"}, NameCase{8, &FFSaveOpts::JPEGQuality, 50, "JPEG quality: 50%"},
        NameCase{9, nullptr, 0, "PNG compression level: 7 of 9"}, NameCase{1, nullptr, 0, "Run Length Encoding (RLE)"},
        NameCase{1, &FFSaveOpts::TGACodec, 0, "Uncompressed, full frames"},
        NameCase{2, nullptr, 0, "Run Length Encoding (RLE)"},
        NameCase{5, nullptr, 0, "RLE + pixel difference from previous frame"},
        NameCase{7, &FFSaveOpts::VOZCodec, 0, "VOZ-BEST compression"}, NameCase{7, nullptr, 0, "VOZ-FAST compression"},
        NameCase{7, &FFSaveOpts::VOZCodec, 5, "N/A"},
        NameCase{10, &FFSaveOpts::TIFFCodec, 5, "Variable-Length-Code LZW"},
        NameCase{10, &FFSaveOpts::TIFFCodec, 7, "JPEG DCT compression"},
        NameCase{10, &FFSaveOpts::TIFFCodec, 32773, "PackBits (Macintosh RLE)"},
        NameCase{10, &FFSaveOpts::TIFFCodec, 32946, "Deflate compression (ZIP)"},
        NameCase{10, nullptr, 0, "Uncompressed, full frames"}, NameCase{11, nullptr, 0, "MPEG-1 format"},
        NameCase{11, &FFSaveOpts::MPEGType, 2, "MPEG-2 format"}, NameCase{11, &FFSaveOpts::MPEGType, 3, "N/A"},
        NameCase{13, nullptr, 0, "Run Length Encoding (RLE)"},
        NameCase{14, &FFSaveOpts::RASCodec, 0, "Uncompressed, full frames"}, NameCase{15, nullptr, 0, "Binary encoded"},
        NameCase{15, &FFSaveOpts::PNMCodec, 1, "ASCII encoded"}, NameCase{3, nullptr, 0, "Uncompressed, full frames"},
        NameCase{12, nullptr, 0, "Uncompressed, full frames"}),
    test::CaseName{});

TEST_F(SaveOptions, DialogOfAFormatWithoutOptionsIsAcceptedUnshown)
{
    FFSaveSetFormat(opts, fidBMP);
    EXPECT_TRUE(FFSaveDlg(opts, 320, 240, 24));
    // This has to be checked before the JPEG call below, which leaves an error recorded.
    EXPECT_TRUE(ErrNone());
    // Without the dialogs a format with options reports it and counts as accepted.
    FFSaveSetFormat(opts, fidJPG);
    // True here comes together with a recorded error, so the return value alone does not tell a
    // caller whether a dialog was shown.
    EXPECT_TRUE(FFSaveDlg(opts, 320, 240, 24));
    EXPECT_EQ(ErrDetail(), 2);
}

}  // namespace
