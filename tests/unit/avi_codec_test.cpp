// AVI compressors: the list and what it says of each driver, the driver
// messages (defaults, state), the compressor in force with its fallbacks,
// the compression options, and files written with every compressor that
// encodes, read back by the module and by FFmpeg.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "formats/avi.h"
#include "formats/avi_codec.h"
#include "platform/vfw/vfw.h"

namespace rix::test {
namespace {

using namespace platform;

// Base of all tests here. The compressor in force is shared state, so it is saved before each test
// and put back afterwards. Memory blocks and open files are counted in SetUp and must be back at
// the same numbers in TearDown, which makes every test a leak check as well.
class AviCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests read the last warning, so nothing from an earlier test may remain.
        ErrorScope::Reset();
        AviCodecGetCurrent(saved_);
        blocks_ = MemCount();
        files_ = FCount();
    }
    void TearDown() override
    {
        // The order matters: one test switches the drivers off, so they come back first, the list
        // is then built again with them, and only then is the saved record made current. The
        // counts are compared after that, when the shared state is as it was.
        ICSetInstalled_(true);
        AviCodecsInit();
        AviCodecSetCurrent(saved_);
        EXPECT_EQ(MemCount(), blocks_);
        EXPECT_EQ(FCount(), files_);
        EXPECT_EQ(AviOpenCount(), 0);
    }
    AviCodecRec saved_{};
    int32_t blocks_ = 0, files_ = 0;
};

TEST_F(AviCodec, TheListNamesEveryDriverAndEndsWithUncompressed)
{
    AviCodecsInit();
    const AviCodecRec *list = nullptr;
    // Zeros ask for the list without testing any frame format.
    const int32_t n = AviCodecList(&list, 0, 0, 0);
    // Eight drivers and the closing uncompressed entry make nine. More may follow the eight, but
    // these must come first and in this order.
    ASSERT_GE(n, 9);
    const struct {
        const char *fcc;
        bool encoder;
    } expected[] = {{"cvid", true}, {"MSVC", true}, {"MJPG", true},  {"HFYU", true},
                    {"FFV1", true}, {"FMP4", true}, {"MRLE", false}, {"dvsd", false}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(FourCCToStr(list[i].fccHandler), expected[i].fcc);
        // Numbers count from 1, while AviCodecFind gives an index from 0: MJPG has number 3 and is
        // found at 2.
        EXPECT_EQ(list[i].number, static_cast<int32_t>(i) + 1);
        EXPECT_EQ(list[i].encoder != 0, expected[i].encoder) << expected[i].fcc;
        EXPECT_NE(list[i].description[0], 0);
        EXPECT_EQ(list[i].canAbout, 0) << "the drivers show no dialogs of their own";
    }
    const AviCodecRec &u = list[n - 1];
    EXPECT_EQ(u.fccHandler, FourCC('D', 'I', 'B', ' '));
    EXPECT_STREQ(u.name, "Uncompressed");
    EXPECT_STREQ(u.description, "Full Frames, Uncompressed");
    EXPECT_EQ(u.keyFrameRate, 1);
    EXPECT_NE(u.encoder, 0);
    EXPECT_EQ(list[n].fccHandler, 0) << "a zeroed record ends the list";
    EXPECT_EQ(AviCodecFind(FourCC('M', 'J', 'P', 'G')), 2);
    EXPECT_EQ(AviCodecFind(FourCC('X', 'Y', 'Z', 'W')), -1);
    // Tested for a frame format: 15-bit frames suit Video 1 only; sides
    // that are no multiples of 4 suit neither Cinepak nor Video 1.
    AviCodecList(&list, 320, 240, 15);
    // The indices follow the table above: 0 is cvid, 1 MSVC, 2 MJPG and 6 MRLE.
    EXPECT_EQ(list[0].usable, 0);
    EXPECT_NE(list[1].usable, 0);
    EXPECT_EQ(list[1].outBits, 15);
    EXPECT_EQ(list[2].usable, 0);
    // 322 = 4 x 80 + 2, so the width alone rules Cinepak out; 24 bits would suit it.
    AviCodecList(&list, 322, 240, 24);
    EXPECT_EQ(list[0].usable, 0);
    EXPECT_NE(list[2].usable, 0);
    EXPECT_EQ(list[2].outBits, 24);
    EXPECT_EQ(list[6].usable, 0) << "a decoder is not usable for writing";
    EXPECT_NE(list[n - 1].usable, 0);
}

TEST_F(AviCodec, DriverDefaultsAndDepths)
{
    int32_t q = 0, k = 0;
    AviCodecQuality(FourCC('c', 'v', 'i', 'd'), q);
    // The driver counts quality in hundredths and the module in whole units, hence 75.
    EXPECT_EQ(q, 75) << "7500 reported";
    AviCodecKeyFrameRate(FourCC('c', 'v', 'i', 'd'), k);
    EXPECT_EQ(k, 15);
    AviCodecRec rec{};
    AviCodecFill(rec, FourCC('M', 'S', 'V', 'C'));
    EXPECT_EQ(rec.bpp, 16) << "Video 1 takes 16-bit (5-5-5) frames";
    AviCodecFill(rec, FourCC('H', 'F', 'Y', 'U'));
    EXPECT_EQ(rec.bpp, 24);
    int32_t bits = 0, h = 0, w = 0;
    // The last argument is the depth asked for; the depth and the size accepted come back in bits,
    // h and w. The answer has to be 15, although the record above gives this driver's depth as 16.
    EXPECT_TRUE(AviCodecCheck_(FourCC('M', 'S', 'V', 'C'), 320, 240, bits, h, w, 15)) << "15 bits asked as 16";
    EXPECT_EQ(bits, 15);
    EXPECT_EQ(w, 320);
    EXPECT_FALSE(AviCodecCheck_(FourCC('M', 'S', 'V', 'C'), 320, 240, bits, h, w, 24));
    // Full frames have no block size to meet, so odd sides such as 17 x 5 pass.
    EXPECT_TRUE(AviCodecCheck_(FourCC('D', 'I', 'B', ' '), 17, 5, bits, h, w, 8));
    EXPECT_EQ(bits, 8);
}

TEST_F(AviCodec, DriverStateIsAVersionedBlock)
{
    HIC h = ICOpen(ICTYPE_VIDEO, mmioFOURCC('F', 'F', 'V', '1'), ICMODE_QUERY);
    ASSERT_NE(h, nullptr);
    // Without a buffer the message returns the size needed; with one it fills the buffer and
    // returns the same number.
    const LRESULT size = ICSendMessage(h, ICM_GETSTATE, 0, 0);
    // The version is at byte 4 and the first setting at byte 8, so a block of 8 bytes or fewer
    // would make the writes below run past its end.
    ASSERT_GT(size, 8);
    std::vector<uint8_t> state(static_cast<size_t>(size));
    EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(state.data()), size), size);
    state[8] = 1;  // the range coder
    EXPECT_EQ(ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(state.data()), size), size);
    // Reading the state again shows that the driver took the setting, which the return value alone
    // does not.
    std::vector<uint8_t> back(state.size());
    ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(back.data()), size);
    EXPECT_EQ(back, state);
    // Each bad block is a fresh copy of the accepted state with a single byte changed, so only
    // that byte can be the reason for the refusal.
    std::vector<uint8_t> bad = state;
    bad[4] = 9;  // another version
    EXPECT_LT(ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(bad.data()), size), 0);
    bad = state;
    bad[8] = 7;  // out of range
    EXPECT_LT(ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(bad.data()), size), 0);
    // With -1 and the query flag the driver is only asked whether it has an about box; nothing
    // would be shown.
    EXPECT_EQ(ICSendMessage(h, ICM_ABOUT, -1, ICMF_ABOUT_QUERY), ICERR_UNSUPPORTED);
    EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, 0, 0), ICERR_UNSUPPORTED);
    ICClose(h);
    // h still holds its old value after ICClose, and the call has to notice that the driver behind
    // it is gone.
    EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, 0, 0), ICERR_BADHANDLE) << "a closed driver";
}

TEST_F(AviCodec, CompressionOptionsFollowTheCompressorInForce)
{
    AviCodecRec rec{};
    // Filling comes first because it loads the driver's own values, which the three settings then
    // replace.
    AviCodecFill(rec, FourCC('M', 'J', 'P', 'G'));
    AviCodecSetQuality(rec, 60);
    AviCodecSetKeyRate(rec, 10);
    AviCodecSetDataRate(rec, 200);
    AviCodecSetCurrent(rec);
    ASSERT_EQ(Try([] { AviSetVC_(320, 240, 24); }), NoError);
    const AVICOMPRESSOPTIONS &o = AviCompressOptions();
    EXPECT_EQ(o.fccType, streamtypeVIDEO);
    EXPECT_EQ(o.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    // The record holds whole units and kilobytes, the options hundredths and bytes: 60 becomes
    // 6000, and 200 becomes 204800.
    EXPECT_EQ(o.dwQuality, 6000u);
    EXPECT_EQ(o.dwKeyFrameEvery, 10u);
    EXPECT_EQ(o.dwBytesPerSecond, 200u * 1024);
    // Compared as a whole instead of bit by bit, so an unexpected extra flag fails too.
    EXPECT_EQ(o.dwFlags, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE);
    // A data rate is not given to the run-length compressor.
    rec = AviCodecRec{};
    rec.fccHandler = FourCC('M', 'R', 'L', 'E');
    rec.dataRate = 100;
    AviCodecSetCurrent(rec);
    // Builds the options from the record in force without starting a compressor, so even MRLE,
    // which has no encoder, can be tried.
    AviMakeCmpsOptions_();
    EXPECT_EQ(AviCompressOptions().dwFlags & AVICOMPRESSF_DATARATE, 0u);
    // The driver's state goes with the options.
    AviCodecFill(rec, FourCC('F', 'F', 'V', '1'));
    AviCodecSetCurrent(rec);
    AviMakeCmpsOptions_();
    // More than 8 bytes again means the header and at least one setting.
    EXPECT_GT(AviCompressOptions().cbParms, 8u);
    EXPECT_NE(AviCompressOptions().lpParms, nullptr);
}

TEST_F(AviCodec, WithoutCompressorsCinepakFallsBackToFullFrames)
{
    // Holds until TearDown switches the drivers on again. The list is built once more so that it
    // reflects the change.
    ICSetInstalled_(false);
    AviCodecsInit();
    const AviCodecRec *list = nullptr;
    EXPECT_EQ(AviCodecList(&list, 0, 0, 0), 1);
    EXPECT_EQ(list[0].fccHandler, FourCC('D', 'I', 'B', ' '));
    EXPECT_EQ(list[1].fccHandler, 0);
    AviCodecRec rec{};
    AviCodecFill(rec, FourCC('c', 'v', 'i', 'd'));
    rec.bpp = 24;
    AviCodecSetCurrent(rec);
    // The call succeeds although no cvid driver can be opened: the failure is kept as a warning,
    // and full frames take over.
    EXPECT_EQ(Try([] { AviSetVC(320, 240, 24, false); }), NoError);
    EXPECT_EQ(LastWarning(), ErrCode(AviErr::InitCodec)) << "the failed attempt stays on record";
    AviCodecRec now{};
    AviCodecGetCurrent(now);
    // The fallback replaces the record in force itself, so code that asks for the current
    // compressor sees what is really used.
    EXPECT_EQ(now.fccHandler, FourCC('D', 'I', 'B', ' '));
    EXPECT_EQ(now.bpp, 24);
    EXPECT_TRUE(AviCodecFullFrames());
}

TEST_F(AviCodec, AFrameSizeTheCompressorRefusesGoesToTheFallbacks)
{
    AviCodecRec rec{};
    AviCodecFill(rec, FourCC('c', 'v', 'i', 'd'));
    AviCodecSetCurrent(rec);
    // Cinepak needs sides that are multiples of 4: so does its fallback.
    const std::string path = TempPath("fallback.avi");
    AviFile af{};
    ASSERT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
    Qimg img{};
    // 34 and 18 both leave 2 when divided by 4. AviCreate was given no frame size, so the refusal
    // can only come when this first frame is saved.
    MakeFrame(&img, 34, 18, 24, 0);
    EXPECT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
    EXPECT_EQ(LastWarning(), ErrCode(AviErr::InitCodec));
    ImgFree(&img);
    EXPECT_EQ(Try([&] { AviClose(&af); }), NoError);
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(path, info); }), NoError);
    // Read from the closed file, so this shows what was written and not what the module held in
    // memory.
    EXPECT_STREQ(info.VideoCodec, "(DIB ) Full frames, uncompressed");
}

// Microsoft RLE: written here through the file services (there is no
// encoder), read by the module and by FFmpeg; the second frame only
// changes the bottom row and is decoded from the first.
TEST_F(AviCodec, RunLengthFramesDecodeAndDeltaFramesGoOnFromTheFrameBefore)
{
    constexpr int32_t W = 20, H = 6;
    std::vector<uint8_t> first(W * H);
    // Gives runs of three pixels with indices 1 to 7. The 9 used for the second frame is not among
    // them, so a bottom row that was not updated cannot pass.
    for (int32_t i = 0; i < W * H; ++i) first[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 3) % 7 + 1);
    std::vector<uint8_t> second = first;
    // The indices are kept top row first, so the last W of them are the bottom row.
    for (int32_t x = 0; x < W; ++x) second[static_cast<size_t>((H - 1) * W + x)] = 9;
    // Rows bottom first: runs of (count, index), 0 0 ends a row, 0 1 the bitmap.
    std::vector<uint8_t> rle1, rle2;
    for (int32_t y = H - 1; y >= 0; --y) {
        for (int32_t x = 0; x < W;) {
            // A run ends at a change of index or at the row's edge, and with W = 20 its count fits
            // in one byte. The first row written, y = 5, begins with 2 6 3 7: pixels 100 and 101
            // finish a triple begun in the row above, and the next three have index 7.
            int32_t n = 1;
            while (x + n < W && first[static_cast<size_t>(y * W + x + n)] == first[static_cast<size_t>(y * W + x)]) ++n;
            rle1.push_back(static_cast<uint8_t>(n));
            rle1.push_back(first[static_cast<size_t>(y * W + x)]);
            x += n;
        }
        rle1.insert(rle1.end(), {0, 0});
    }
    rle1.insert(rle1.end(), {0, 1});
    // Twenty pixels of index 9, end of row, end of bitmap. The other five rows are not mentioned
    // and have to come from the frame before.
    rle2 = {static_cast<uint8_t>(W), 9, 0, 0, 0, 1};
    BITMAPINFO bi{};
    // A positive height means rows stored bottom first, as in the data above; 256 is the number of
    // palette entries in use.
    bi.bmiHeader = BITMAPINFOHEADER{BitmapHeaderBytes, W, H, 1, 8, BI_RLE8, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i)
        bi.bmiColors[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
    std::vector<uint8_t> format(static_cast<size_t>(BIStoredSize(bi)));
    BIStore(bi, format.data());
    const std::string path = TempPath("mrle.avi");
    {
        PAVIFILE f = nullptr;
        ASSERT_EQ(AVIFileOpen(&f, path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFO si{};
        si.fccType = streamtypeVIDEO;
        si.fccHandler = mmioFOURCC('m', 'r', 'l', 'e');
        // Rate over scale gives 10 frames per second.
        si.dwScale = 1;
        si.dwRate = 10;
        si.rcFrame.right = W;
        si.rcFrame.bottom = H;
        PAVISTREAM s = nullptr;
        ASSERT_EQ(AVIFileCreateStream(f, &s, &si), AVIERR_OK);
        ASSERT_EQ(AVIStreamSetFormat(s, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
        // Only this frame is marked as a key frame. The next is written without the flag, so a
        // reader has to start here to reach it.
        EXPECT_EQ(
            AVIStreamWrite(s, 0, 1, rle1.data(), static_cast<int32_t>(rle1.size()), AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_OK);
        EXPECT_EQ(AVIStreamWrite(s, 1, 1, rle2.data(), static_cast<int32_t>(rle2.size()), 0, nullptr, nullptr),
                  AVIERR_OK);
        AVIStreamRelease(s);
        // Finishing the file is a step of its own, so that a write error can be checked before the
        // release.
        EXPECT_EQ(AVIFileEndWrite_(f), AVIERR_OK);
        AVIFileRelease(f);
    }
    // Turns indices into the expected pixels through the palette, in the order blue, green, red
    // that the decoded pictures use.
    auto picture = [&](const std::vector<uint8_t> &indices) {
        Picture p;
        p.w = W;
        p.h = H;
        for (uint8_t i : indices)
            p.bgr.insert(p.bgr.end(), {bi.bmiColors[i].rgbBlue, bi.bmiColors[i].rgbGreen, bi.bmiColors[i].rgbRed});
        return p;
    };
    const Picture want1 = picture(first), want2 = picture(second);
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
        EXPECT_EQ(af.BitsPP, 8);
        Qimg img{};
        // AviImgLoad counts frames from 1, the write calls above from 0. Asking a newly opened
        // file for frame 2 forces the module to decode the key frame by itself; going back to 1
        // then shows that nothing of frame 2 remains.
        ASSERT_EQ(Try([&] { AviImgLoad(&af, &img, 2, 0); }), NoError);
        EXPECT_EQ(PictureOf(img).bgr, want2.bgr) << "decoded on from the key frame";
        ASSERT_EQ(Try([&] { AviImgLoad(&af, &img, 1, 0); }), NoError);
        EXPECT_EQ(PictureOf(img).bgr, want1.bgr);
        ImgFree(&img);
        AviClose(&af);
    }
    FmtInfo info{};
    ASSERT_EQ(Try([&] { AviInfo(path, info); }), NoError);
    EXPECT_STREQ(info.VideoCodec, "(mrle) Microsoft RLE");
    // Only the comparison with FFmpeg is skipped; the module's own checks have already run.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    const std::vector<Picture> theirs = ToolFrames(path, W, H);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(theirs[0].bgr, want1.bgr);
    EXPECT_EQ(theirs[1].bgr, want2.bgr);
}

TEST_F(AviCodec, ADataRateHoldsFramesNearItsSize)
{
    // Writes 25 frames at 25 per second, that is one second of video, at quality 100 and returns
    // the bytes its frames take. The rate is in KB per second, and 0 sets no limit.
    auto write = [&](int32_t rate) {
        AviCodecRec rec{};
        AviCodecFill(rec, FourCC('M', 'J', 'P', 'G'));
        AviCodecSetQuality(rec, 100);
        AviCodecSetDataRate(rec, rate);
        AviCodecSetCurrent(rec);
        const std::string path = TempPath("rate" + std::to_string(rate) + ".avi");
        AviFile af{};
        EXPECT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
        for (int32_t i = 0; i < 25; ++i) {
            Qimg img{};
            MakeFrame(&img, 64, 48, 24, i);
            EXPECT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
            ImgFree(&img);
        }
        EXPECT_EQ(Try([&] { AviClose(&af); }), NoError);
        // The bytes of the frames.
        PAVIFILE f = nullptr;
        PAVISTREAM v = nullptr;
        int64_t total = 0;
        if (AVIFileOpen(&f, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
            if (AVIFileGetStream(f, &v, streamtypeVIDEO, 0) == AVIERR_OK) {
                int32_t bytes = 0, samples = 0;
                // Given no buffer, AVIStreamRead only reports how many bytes the samples would
                // take.
                AVIStreamRead(v, 0, AVIStreamLength(v), nullptr, 0, &bytes, &samples);
                total = bytes;
                AVIStreamRelease(v);
            }
            AVIFileRelease(f);
        }
        return total;
    };
    const int64_t free = write(0), held = write(5);
    // At least 15000 bytes without a limit, or the comparison would mean little; this also catches
    // a file that could not be opened, whose total is 0. The rate of 5 KB is 5120 bytes for the
    // second, and up to 10240 are accepted.
    EXPECT_GT(free, 25 * 600);
    EXPECT_LT(held, free / 2) << "5 KB per second at 25 frames per second, against quality 100";
    EXPECT_LT(held, 2 * 5 * 1024) << "within twice the rate over a second";
}

// ------------------------------------------------------------ compressors

struct CodecCase {
    // Goes into both the test's name and the file's, so it may hold only letters, digits and
    // underscores.
    const char *name;
    const char *fcc;
    int32_t bpp;         // frames handed in
    const char *ffName;  // FFmpeg's name of the codec
    double minPsnr;      // against the source; 100 means exact
};

// Inherits the fixture's clean-up, so leaks are counted and the compressor is restored after each
// encoder.
class AviCompressor : public AviCodec, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(AviCompressor, WritesFilesThatReadBackHereAndInFfmpeg)
{
    const CodecCase &c = GetParam();
    const int32_t fcc = FourCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]);
    AviCodecRec rec{};
    AviCodecFill(rec, fcc);
    // Key frames every 4 frames put several groups into the 10 frames, so the reads out of order
    // below cross from one group to another.
    AviCodecSetKeyRate(rec, 4);
    AviCodecSetCurrent(rec);
    const std::string path = TempPath(std::string("codec_") + c.name + ".avi");
    constexpr int32_t W = 64, H = 48, N = 10;
    std::vector<Picture> written;
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
        for (int32_t i = 0; i < N; ++i) {
            Qimg img{};
            MakeFrame(&img, W, H, c.bpp, i);
            ASSERT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError) << i;
            // Warnings of other categories are let through; one from ecAvi would point to a
            // compressor that was replaced.
            EXPECT_TRUE(WarnNone() || LastWarning().Category != ecAvi) << "no fallback";
            written.push_back(PictureOf(img));
            ImgFree(&img);
        }
        // Without this check a fallback to full frames would pass the picture comparisons below
        // with ease.
        EXPECT_EQ(FourCCToStr(af.Compressor.fccHandler), c.fcc);
        ASSERT_EQ(Try([&] { AviClose(&af); }), NoError);
    }
    const AviRead r = ReadAll(path);
    ASSERT_EQ(r.error, NoError);
    ASSERT_EQ(r.frames.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Lossless compressors are compared byte for byte, as the signal-to-noise ratio of
        // identical pictures has no finite value.
        if (c.minPsnr >= 100)
            EXPECT_EQ(r.frames[i].bgr, written[i].bgr) << i;
        else
            EXPECT_GE(Psnr(r.frames[i], written[i]), c.minPsnr) << i;
    }
    // Frames after a key frame decode the same when asked for out of order.
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviOpen(&af, path); }), NoError);
        Qimg img{};
        // Jumps into the middle, back, on to the last frame and back to the first. The results are
        // compared with the reading in sequence and not with the source, which a lossy compressor
        // need not reproduce.
        for (int32_t n : {7, 3, 10, 1}) {
            ASSERT_EQ(Try([&] { AviImgLoad(&af, &img, n, 0); }), NoError);
            EXPECT_EQ(PictureOf(img).bgr, r.frames[static_cast<size_t>(n - 1)].bgr) << n;
        }
        ImgFree(&img);
        AviClose(&af);
    }
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    EXPECT_EQ(Probe(path, "v:0", "codec_name"), c.ffName);
    // ffprobe gives this number by reading through the stream, so it does not rest on the count in
    // the file's header.
    EXPECT_EQ(Probe(path, "v:0", "nb_read_frames", true), std::to_string(N));
    const std::vector<Picture> theirs = ToolFrames(path, W, H);
    ASSERT_EQ(theirs.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        if (c.minPsnr >= 100) {
            EXPECT_EQ(theirs[i].bgr, written[i].bgr) << i;
        } else {
            EXPECT_GE(Psnr(theirs[i], written[i]), c.minPsnr) << i;
            // Two decoders may round differently, so the pictures must be very close but need not
            // be equal.
            EXPECT_GE(Psnr(theirs[i], r.frames[i]), 40.0) << "the same decoder on both sides, " << i;
        }
    }
}

// Video 1 is given 15-bit frames, since it refuses 24. Huffyuv and FFV1 must be exact; the others
// need 21 to 24 dB against the source.
INSTANTIATE_TEST_SUITE_P(
    Encoders, AviCompressor,
    ::testing::Values(CodecCase{"cinepak", "cvid", 24, "cinepak", 24}, CodecCase{"video1", "MSVC", 15, "msvideo1", 22},
                      CodecCase{"mjpeg", "MJPG", 24, "mjpeg", 22}, CodecCase{"huffyuv", "HFYU", 24, "huffyuv", 100},
                      CodecCase{"ffv1", "FFV1", 24, "ffv1", 100}, CodecCase{"mpeg4", "FMP4", 24, "mpeg4", 21}),
    [](const auto &p) { return std::string(p.param.name); });

// Cinepak at the edges: the smallest frames, strip counts above the rows,
// the lowest and highest quality, every frame a key frame or none but the
// first.
struct CinepakCase {
    const char *name;
    // A keyRate of 1 makes every frame a key frame, and 0 leaves only the first.
    int32_t w, h, quality, keyRate, strips;
    double minPsnr;
};

class AviCinepak : public AviCodec, public ::testing::WithParamInterface<CinepakCase> {};

TEST_P(AviCinepak, FramesDecodeNearTheirSource)
{
    const CinepakCase &c = GetParam();
    AviCodecsInit();  // the list's record carries the driver's state
    AviCodecRec rec{};
    AviCodecFill(rec, FourCC('c', 'v', 'i', 'd'));
    AviCodecSetQuality(rec, c.quality);
    AviCodecSetKeyRate(rec, c.keyRate);
    // Stops the test if the state block has another size, before a byte at a fixed place in it is
    // overwritten. As with FFV1, the settings start at byte 8, behind the header.
    ASSERT_EQ(rec.stateSize, 16);
    rec.cLpParms[8] = static_cast<uint8_t>(c.strips);  // most strips per frame
    AviCodecSetCurrent(rec);
    const std::string path = TempPath(std::string("cinepak_") + c.name + ".avi");
    std::vector<Picture> written;
    {
        AviFile af{};
        ASSERT_EQ(Try([&] { AviCreate(&af, path, 1, 25); }), NoError);
        for (int32_t i = 0; i < 6; ++i) {
            Qimg img{};
            MakeFrame(&img, c.w, c.h, 24, i);
            ASSERT_EQ(Try([&] { AviImgSave(&af, &img); }), NoError);
            written.push_back(PictureOf(img));
            ImgFree(&img);
        }
        ASSERT_EQ(Try([&] { AviClose(&af); }), NoError);
    }
    const AviRead r = ReadAll(path);
    ASSERT_EQ(r.error, NoError);
    ASSERT_EQ(r.frames.size(), written.size());
    // Each case has its own limit: the same 64 x 48 frames need 14 dB at quality 0 and 22 dB at
    // quality 100.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_GE(Psnr(r.frames[i], written[i]), c.minPsnr) << i;
}

// Cinepak works in blocks of 4 x 4 pixels: the tiny frame is a single block, and 12 x 8 has two
// rows of blocks, far fewer than the 32 strips allowed.
INSTANTIATE_TEST_SUITE_P(Edges, AviCinepak,
                         ::testing::Values(CinepakCase{"tiny", 4, 4, 75, 15, 3, 15},
                                           CinepakCase{"strips_past_rows", 12, 8, 75, 15, 32, 18},
                                           CinepakCase{"worst", 64, 48, 0, 15, 3, 14},
                                           CinepakCase{"best", 64, 48, 100, 15, 3, 22},
                                           CinepakCase{"all_key", 32, 16, 75, 1, 1, 18},
                                           CinepakCase{"first_key_only", 32, 16, 75, 0, 2, 18}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace rix::test
