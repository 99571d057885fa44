// Wave-format conversion: the compression manager layer (names,
// suggestions, the stream protocol and sizes), WaveConvert with its size
// checks and two-step path, streaming without seams, SndLoad over a reader,
// and SndConvert against sox.
#include "sound/wave_conv.h"

#include <gtest/gtest.h>

#include <iostream>

#include "sound_test_support.h"

namespace rix::test {
namespace {

using namespace platform;

// A compressed format header with its codec data.
struct CodecFormat {
    // The codec bytes must sit directly behind the header, because callers pass only the address
    // of f and cbSize says how many bytes of extra belong to it. Keep extra as the next member and
    // of byte type, so that no padding comes between.
    RixWaveFormat f{};
    uint8_t extra[64]{};
};

// Builds an IMA ADPCM header whose frames-per-block value is derived from the block size. The
// first frame of each channel lies in its 4-byte block header, and every further 4 bytes per
// channel hold 8 frames. A stereo block of 2048 bytes gives 1 + (2048 - 8) / 8 * 8 = 2041.
CodecFormat Ima(uint16_t channels, uint32_t rate, uint16_t block)
{
    CodecFormat c;
    c.f.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    c.f.nChannels = channels;
    c.f.nSamplesPerSec = rate;
    c.f.nBlockAlign = block;
    c.f.wBitsPerSample = 4;
    c.f.nAvgBytesPerSec = rate * block / 1017;
    c.f.cbSize = 2;
    const uint16_t spb = static_cast<uint16_t>(1 + (block - 4 * channels) / (4 * channels) * 8);
    // The 16-bit count is stored low byte first, as in a wave file: 2041 is 0x07F9, so the bytes
    // are F9 and 07. cbSize is 2 to cover them.
    c.extra[0] = static_cast<uint8_t>(spb);
    c.extra[1] = static_cast<uint8_t>(spb >> 8);
    return c;
}

// Leaves cbSize at zero, so the header stands alone without codec data. That is why the IMA rows
// of the tables below are rebuilt with Ima before use.
RixWaveFormat Coded(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits)
{
    RixWaveFormat f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = block;
    f.wBitsPerSample = bits;
    f.nAvgBytesPerSec = rate * block;
    return f;
}

// ------------------------------------------------------ the manager layer

struct TagCase {
    uint16_t tag;
    const char *name;
};

class AcmTagNames : public ::testing::TestWithParam<TagCase> {};

TEST_P(AcmTagNames, NamesTheTagAsUsersKnowIt)
{
    ACMFORMATTAGDETAILSA d{};
    // The record states its own size, and the lookup refuses one that is too small, so cbStruct
    // has to be set before the call.
    d.cbStruct = sizeof d;
    d.dwFormatTag = GetParam().tag;
    ASSERT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
    EXPECT_STREQ(d.szFormatTag, GetParam().name);
    EXPECT_EQ(d.dwFormatTag, GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Table, AcmTagNames,
                         ::testing::Values(TagCase{0x0011, "IMA ADPCM"}, TagCase{0x0002, "Microsoft ADPCM"},
                                           TagCase{0x0007, "CCITT u-Law"}, TagCase{0x0006, "CCITT A-Law"},
                                           TagCase{0x0031, "GSM 6.10"}, TagCase{0x0055, "MPEG Layer-3"},
                                           TagCase{0x0001, "PCM"}),
                         test::CaseName{});

// Tells the two refusals apart: a full-sized record with a tag the manager does not know is "not
// possible", while a short record is an invalid parameter.
TEST(AcmTagDetails, UnknownTagAndBadRecordAreRefused)
{
    ACMFORMATTAGDETAILSA d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = 0x0161;
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), ACMERR_NOTPOSSIBLE);
    // The tag is PCM here, which the table above shows to be known, so the size of 8 is the sole
    // reason for the refusal.
    d.cbStruct = 8;
    d.dwFormatTag = 1;
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_INVALPARAM);
}

// One proposal to check. When result is an error, the channels, rate and bits are not compared and
// stay zero in the table.
struct SuggestCase {
    const char *name;
    RixWaveFormat src;
    MMRESULT result;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
};

class AcmSuggest : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(AcmSuggest, ProposesThePcmFormatOfTheSource)
{
    const SuggestCase &c = GetParam();
    CodecFormat src;
    src.f = c.src;
    // The table holds a bare header with no room for the frames-per-block bytes, so an IMA row is
    // rebuilt from its channels, rate and block size.
    if (c.src.wFormatTag == WAVE_FORMAT_IMA_ADPCM) src = Ima(c.src.nChannels, c.src.nSamplesPerSec, c.src.nBlockAlign);
    RixWaveFormat out{};
    // The flag makes the tag of out an input: it restricts the proposal to PCM. The remaining
    // fields start at zero and are filled in by the call.
    out.wFormatTag = WAVE_FORMAT_PCM;
    ASSERT_EQ(acmFormatSuggest(nullptr, &src.f, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG), c.result);
    if (c.result != MMSYSERR_NOERROR) return;
    EXPECT_EQ(out.wFormatTag, 1);
    EXPECT_EQ(out.nChannels, c.channels);
    EXPECT_EQ(out.nSamplesPerSec, c.rate);
    EXPECT_EQ(out.wBitsPerSample, c.bits);
    // The derived fields must agree with the proposed ones. For the 24-bit stereo case at 48000
    // Hz, a frame is 2 * 24 / 8 = 6 bytes and a second is 288000.
    EXPECT_EQ(out.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(out.nAvgBytesPerSec, c.rate * out.nBlockAlign);
    EXPECT_EQ(out.cbSize, 0);
}

// PCM keeps its own depth, so 24 bits stay 24, while compressed and float sources are offered 16
// bits. The refused rows each have one flaw: GSM with two channels, a tag with no codec, zero
// channels, or a mono u-Law block of 3 bytes instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Table, AcmSuggest,
    ::testing::Values(SuggestCase{"ima", Coded(0x11, 2, 22050, 2048, 4), 0, 2, 22050, 16},
                      SuggestCase{"ulaw", Coded(7, 1, 8000, 1, 8), 0, 1, 8000, 16},
                      SuggestCase{"alaw", Coded(6, 2, 8000, 2, 8), 0, 2, 8000, 16},
                      SuggestCase{"gsm", Coded(0x31, 1, 8000, 65, 0), 0, 1, 8000, 16},
                      SuggestCase{"pcm24", Pcm(48000, 2, 24), 0, 2, 48000, 24},
                      SuggestCase{"float", Coded(3, 2, 44100, 8, 32), 0, 2, 44100, 16},
                      SuggestCase{"gsm_stereo", Coded(0x31, 2, 8000, 65, 0), ACMERR_NOTPOSSIBLE, 0, 0, 0},
                      SuggestCase{"unknown_tag", Coded(0x161, 2, 44100, 4, 16), ACMERR_NOTPOSSIBLE, 0, 0, 0},
                      SuggestCase{"no_channels", Coded(7, 0, 8000, 1, 8), ACMERR_NOTPOSSIBLE, 0, 0, 0},
                      SuggestCase{"ulaw_bad_align", Coded(7, 1, 8000, 3, 8), ACMERR_NOTPOSSIBLE, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SuggestCase> &i) { return std::string(i.param.name); });

// Walks a header through its legal order of open, prepare, convert, unprepare and close, and tries
// the wrong step at each stage. The refused calls must leave the stream usable, since the same
// handle and header go on to succeed.
TEST(AcmStream, HeaderProtocolAndResults)
{
    const RixWaveFormat in = Pcm(8000, 1, 16), out = Pcm(8000, 1, 8);
    HACMSTREAM s = nullptr;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, &in, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
    uint8_t src[200]{}, dst[100]{};
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src;
    h.cbSrcLength = sizeof src;
    h.pbDst = dst;
    h.cbDstLength = sizeof dst;
    // Converting is refused until the header has been prepared on the stream.
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_START), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // A prepared header pins the stream. Closing reports busy until the header is unprepared, and
    // the handle stays valid.
    EXPECT_EQ(acmStreamClose(s, 0), ACMERR_BUSY);
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    // 200 source bytes are 100 mono frames of 16 bits, and each becomes one 8-bit byte, so the
    // source is used up and the target is exactly full.
    EXPECT_EQ(h.cbSrcLengthUsed, 200u);
    EXPECT_EQ(h.cbDstLengthUsed, 100u);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    for (uint8_t b : dst) ASSERT_EQ(b, 128);  // 16-bit zero is 8-bit 128
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // The first call ended the prepared state, so a second one has nothing to undo and is refused.
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

TEST(AcmStream, EncodingAndImpossibleFormatsAreRefused)
{
    const RixWaveFormat pcm = Pcm(22050, 2, 16);
    const CodecFormat ima = Ima(2, 22050, 2048);
    HACMSTREAM s = nullptr;
    // The manager decodes IMA but does not encode it. A failed open leaves the handle null, so
    // there is nothing to close.
    EXPECT_EQ(acmStreamOpen(&s, nullptr, &pcm, &ima.f, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(s, nullptr);
    RixWaveFormat twelve = Pcm(22050, 2, 16);
    twelve.wBitsPerSample = 12;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, &pcm, &twelve, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    // A query only asks whether the conversion can be done. It creates no stream, which is why a
    // null handle pointer is accepted here.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &ima.f, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    // Both formats are the same valid PCM, so the flag value alone causes this refusal.
    EXPECT_EQ(acmStreamOpen(&s, nullptr, &pcm, &pcm, nullptr, 0, 0, 0x80), MMSYSERR_INVALFLAG);
}

struct SizeCase {
    const char *name;
    RixWaveFormat in;
    uint32_t sourceBytes;
    uint32_t expected;
};

class AcmStreamSizes : public ::testing::TestWithParam<SizeCase> {};

// Asks a newly opened stream how many bytes a given amount of source will yield. The target format
// comes from the manager's own suggestion, so expected counts bytes of 16-bit PCM in each row.
TEST_P(AcmStreamSizes, SourceBasedSizeIsTheOutputOfAFreshStream)
{
    const SizeCase &c = GetParam();
    CodecFormat in;
    in.f = c.in;
    if (c.in.wFormatTag == WAVE_FORMAT_IMA_ADPCM) in = Ima(c.in.nChannels, c.in.nSamplesPerSec, c.in.nBlockAlign);
    RixWaveFormat out{};
    out.wFormatTag = 1;
    ASSERT_EQ(acmFormatSuggest(nullptr, &in.f, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
    HACMSTREAM s = nullptr;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, &in.f, &out, nullptr, 0, 0, 0), 0u);
    uint32_t size = 0;
    EXPECT_EQ(acmStreamSize(s, c.sourceBytes, &size, ACM_STREAMSIZEF_SOURCE), 0u);
    EXPECT_EQ(size, c.expected);
    acmStreamClose(s, 0);
}

// Incomplete blocks yield nothing: 6244 IMA bytes are three blocks of 2048 and 100 spare bytes,
// giving 3 * 2041 * 4 = 24492. For GSM, 650 bytes are ten blocks of 65 bytes with 320 frames each,
// or 6400 bytes.
INSTANTIATE_TEST_SUITE_P(Table, AcmStreamSizes,
                         ::testing::Values(
                             // 1 + (2048 - 8) / 8 * 8 = 2041 frames of 4 bytes per block
                             SizeCase{"ima_stereo_block", Coded(0x11, 2, 22050, 2048, 4), 2048 * 3 + 100, 3 * 2041 * 4},
                             // 2 + (256 - 7) * 2 = 500 frames per block
                             SizeCase{"msadpcm_mono", Coded(2, 1, 22050, 256, 4), 512, 2 * 500 * 2},
                             SizeCase{"ulaw", Coded(7, 1, 8000, 1, 8), 1000, 2000},
                             SizeCase{"gsm", Coded(0x31, 1, 8000, 65, 0), 650, 10 * 320 * 2}),
                         [](const ::testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- WaveConvert

TEST(WaveConvert, TooSmallTargetIsReportedNotShortened)
{
    ErrorScope scope;
    // Declared ahead of s, so it is destroyed after s and the sound buffer is already gone by
    // then.
    LeakCheck leaks;
    Snd s;
    FillSignal(s.get(), Pcm(44100, 1, 16), 4410);
    const RixWaveFormat out = Pcm(22050, 1, 16);
    // Halving the rate turns 4410 frames into 2205, which need 4410 bytes at 16 bits. 4000 bytes
    // is therefore too little, though not by much.
    std::vector<uint8_t> target(4000);
    WaveConv conv{};
    // Starts at -1 so that the later check for 0 proves the failing call set it, rather than
    // finding an untouched value.
    int32_t produced = -1;
    TryMonitored([&] { WaveConvertInit(conv, &s->Format, &out); });
    TryMonitored([&] {
        WaveConvert(conv, s->SndData, target.data(), &out, &s->Format, produced, 4000, static_cast<int32_t>(s.Bytes()));
    });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 3);
    EXPECT_EQ(produced, 0);
    TryMonitored([&] { WaveConvertDone(conv); });
    // Cleaning up after a failed conversion must succeed, and the earlier error must not be seen
    // as the result of this call.
    EXPECT_TRUE(ErrNone());
}

TEST(WaveConvert, EqualFormatsAreCopiedAndNeedRoom)
{
    ErrorScope scope;
    LeakCheck leaks;
    const RixWaveFormat f = Pcm(8000, 2, 16);
    const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> target(8, 0);
    WaveConv conv{};
    int32_t produced = 0;
    TryMonitored([&] { WaveConvertInit(conv, &f, &f); });
    // Equal formats need no manager stream, so the conversion is a plain copy. Init and Done are
    // still called in the usual order.
    EXPECT_EQ(conv.Stream, nullptr);
    TryMonitored([&] { WaveConvert(conv, source.data(), target.data(), &f, &f, produced, 8, 8); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(produced, 8);
    EXPECT_EQ(target, source);
    // The same 8 bytes with room for 7: the copy path checks the target size too and reports the
    // same error as a real conversion.
    TryMonitored([&] { WaveConvert(conv, source.data(), target.data(), &f, &f, produced, 7, 8); });
    EXPECT_EQ(ErrCategory(), ecAudio);
    EXPECT_EQ(ErrDetail(), 3);
    // Nothing to convert is no error.
    TryMonitored([&] { WaveConvert(conv, source.data(), target.data(), &f, &f, produced, 8, 0); });
    EXPECT_TRUE(ErrNone());
    EXPECT_EQ(produced, 0);
    TryMonitored([&] { WaveConvertDone(conv); });
}

TEST(WaveConvert, ImpossibleConversionIsAManagerError)
{
    ErrorScope scope;
    LeakCheck leaks;
    const RixWaveFormat pcm = Pcm(22050, 2, 16);
    const CodecFormat ima = Ima(2, 22050, 2048);
    WaveConv conv{};
    TryMonitored([&] { WaveConvertInit(conv, &pcm, &ima.f); });
    EXPECT_EQ(ErrCategory(), ecAcm);
    // 512 is the value of ACMERR_NOTPOSSIBLE, the code the manager returned above for this
    // direction. It is passed on as the error detail.
    EXPECT_EQ(ErrDetail(), 512);
    EXPECT_EQ(conv.Stream, nullptr);
}

// Converts the whole of in through conv in pieces of piece frames.
std::string ConvertInPieces(const SndBuf *in, const RixWaveFormat &out, int32_t piece)
{
    WaveConv conv{};
    TryMonitored([&] { WaveConvertInit(conv, &in->Format, &out); });
    const int32_t ba = in->Format.nBlockAlign;
    // The frame count grows by the rate ratio, and the extra 1 adds a whole source length as
    // headroom. From 8000 to 44100 Hz the factor is 6.5125, so 20000 frames get room for 130250.
    const double grow = static_cast<double>(out.nSamplesPerSec) / in->Format.nSamplesPerSec + 1;
    std::vector<uint8_t> target(static_cast<size_t>(in->Samples * grow) * out.nBlockAlign + 4096);
    int64_t done = 0;
    for (int32_t at = 0; at < in->Samples; at += piece) {
        const int32_t n = std::min(piece, in->Samples - at);
        // Has to be set before each call, and is false for the last piece only. With 20000 frames
        // in pieces of 4096, the fifth starts at 16384, holds 3616 frames and ends the stream.
        conv.More = at + n < in->Samples;
        int32_t produced = 0;
        TryMonitored([&] {
            // Each call writes behind the output so far and is told only the room that remains.
            // The source offset is widened to 64 bits before it is multiplied by the frame size.
            WaveConvert(conv, in->SndData + static_cast<int64_t>(at) * ba, target.data() + done, &out, &in->Format,
                        produced, static_cast<int32_t>(target.size() - done), n * ba);
        });
        EXPECT_TRUE(ErrNone()) << ErrCategory() << "," << ErrDetail();
        done += produced;
    }
    TryMonitored([&] { WaveConvertDone(conv); });
    return std::string(reinterpret_cast<const char *>(target.data()), static_cast<size_t>(done));
}

struct PieceCase {
    const char *name;
    RixWaveFormat in, out;
};

class WaveConvertStreaming : public ::testing::TestWithParam<PieceCase> {};

// The number of calls must not show in the output: one call over 20000 frames is the reference,
// and piecewise runs must match it byte for byte. This fails if state such as the resampling
// position is lost between calls.
TEST_P(WaveConvertStreaming, PiecesGiveTheSameSoundAsOneCall)
{
    const PieceCase &c = GetParam();
    ErrorScope scope;
    LeakCheck leaks;
    Snd s;
    FillSignal(s.get(), c.in, 20000);
    const std::string whole = ConvertInPieces(s.get(), c.out, 20000);
    // Two empty results would compare equal, so the reference has to contain something.
    ASSERT_FALSE(whole.empty());
    // 1000 divides the 20000 frames evenly, while 777 leaves a last piece of 575 and 4096 one of
    // 3616. Single frames are tried only where the rate stays the same.
    for (int32_t piece : {1000, 777, 4096, 1}) {
        if (piece == 1 && c.in.nSamplesPerSec != c.out.nSamplesPerSec) continue;  // keeps the test fast
        const std::string pieces = ConvertInPieces(s.get(), c.out, piece);
        EXPECT_EQ(pieces.size(), whole.size()) << piece;
        // Compared as a bool so that a mismatch prints the piece size instead of the binary data.
        EXPECT_TRUE(pieces == whole) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WaveConvertStreaming,
                         ::testing::Values(PieceCase{"down_44100_22050", Pcm(44100, 2, 16), Pcm(22050, 2, 16)},
                                           PieceCase{"up_8000_44100_mono_to_stereo", Pcm(8000, 1, 16),
                                                     Pcm(44100, 2, 16)},
                                           PieceCase{"odd_ratio_24bit", Pcm(48000, 2, 24), Pcm(44100, 1, 16)},
                                           PieceCase{"depth_only", Pcm(22050, 2, 16), Pcm(22050, 2, 8)}),
                         [](const ::testing::TestParamInfo<PieceCase> &i) { return std::string(i.param.name); });

// IMA data and its format from a file sox writes.
bool ImaFromSox(CodecFormat &fmt, std::string &data)
{
    if (!ToolAvailable("sox")) return false;
    const std::string path = TempPath("conv_ima.wav");
    if (!RunTool("sox -n -r 22050 -c 1 -e ima-adpcm '" + path + "' synth 0.5 sine 440 sine 3000")) return false;
    const std::string b = ReadFile(path);
    // Looks for the chunk names instead of fixed offsets, since other chunks may lie between them.
    // Each name is followed by a 4-byte size, so the content starts 8 bytes after the name.
    const size_t f = b.find("fmt ");
    const size_t d = b.find("data");
    if (f == std::string::npos || d == std::string::npos) return false;
    std::memcpy(&fmt.f, b.data() + f + 8, sizeof fmt.f);
    // The two bytes behind the header are the frames per block, which the decoder needs along with
    // the format.
    std::memcpy(fmt.extra, b.data() + f + 8 + sizeof fmt.f, 2);
    uint32_t size = 0;
    std::memcpy(&size, b.data() + d + 4, 4);
    // If the stated size exceeds what the file holds, substr stops at the end of the file.
    data = b.substr(d + 8, size);
    return true;
}

// Decoding straight to 8000 Hz 8-bit must equal decoding to the suggested PCM and converting that
// with SndConvert. The reference is made in one go, the direct result in pieces, so the test also
// covers state carried across both steps.
TEST(WaveConvert, CompressedToOtherPcmGoesInTwoSteps)
{
    ErrorScope scope;
    CodecFormat ima;
    std::string data;
    if (!ImaFromSox(ima, data)) GTEST_SKIP() << "sox is needed";
    LeakCheck leaks;
    const RixWaveFormat target = Pcm(8000, 1, 8);
    // Reference: decode to the suggested PCM, then convert that.
    RixWaveFormat pcm{};
    pcm.wFormatTag = 1;
    ASSERT_EQ(acmFormatSuggest(nullptr, &ima.f, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
    Snd decoded, reference;
    // A coded byte holds two 4-bit samples, which decode to 4 bytes at 16 bits. Eight times the
    // data size is twice what is needed.
    TryMonitored([&] { _sndalloc_(decoded.get(), static_cast<int64_t>(data.size()) * 8, 1, "test.decoded"); });
    decoded->Format = pcm;
    WaveConv conv{};
    int32_t produced = 0;
    TryMonitored([&] {
        WaveConvertInit(conv, &ima.f, &pcm);
        WaveConvert(conv, reinterpret_cast<const uint8_t *>(data.data()), decoded->SndData, &pcm, &ima.f, produced,
                    decoded->AllocSize, static_cast<int32_t>(data.size()));
        WaveConvertDone(conv);
    });
    ASSERT_TRUE(ErrNone());
    // The conversion only reports bytes, so the frame count has to be set by hand before
    // SndConvert can use the buffer.
    decoded->Samples = produced / pcm.nBlockAlign;
    TryMonitored([&] { SndConvert(decoded.get(), reference.get(), &target); });
    // Directly: source to intermediate to target, in pieces of whole blocks.
    std::string direct;
    std::vector<uint8_t> out(200000);
    TryMonitored([&] { WaveConvertInit(conv, &ima.f, &target); });
    // Pieces end on block boundaries, since a compressed block can be decoded only as a whole.
    const size_t piece = ima.f.nBlockAlign * 3;
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        conv.More = at + n < data.size();
        TryMonitored([&] {
            WaveConvert(conv, reinterpret_cast<const uint8_t *>(data.data()) + at, out.data(), &target, &ima.f,
                        produced, static_cast<int32_t>(out.size()), static_cast<int32_t>(n));
        });
        ASSERT_TRUE(ErrNone()) << ErrCategory() << "," << ErrDetail();
        // A non-null first step shows that the conversion really runs through an intermediate
        // format. WaveConvertDone must clear it again.
        EXPECT_NE(conv.Step[0], nullptr);
        direct.append(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(produced));
    }
    TryMonitored([&] { WaveConvertDone(conv); });
    EXPECT_EQ(conv.Step[0], nullptr);
    EXPECT_EQ(direct.size(), static_cast<size_t>(reference.Bytes()));
    EXPECT_TRUE(direct == reference.Data());
}

// ------------------------------------------------------------------ SndLoad

struct FakeSource {
    std::string data;
    size_t pos = 0;
    int32_t piece = 0;  // bytes per reader call
    int32_t block = 1;
    int32_t calls = 0;
};

// Reader callback for SndLoad: hands out the next piece of data in a newly allocated buffer. The
// tests never free that buffer themselves, so ownership passes on with the reference.
void FakeReader(void *context, uint8_t *&buffer, int32_t, int32_t &bytes, int32_t &units)
{
    auto *f = static_cast<FakeSource *>(context);
    ++f->calls;
    size_t n = std::min(static_cast<size_t>(f->piece), f->data.size() - f->pos);
    // Rounds down to whole blocks, so a compressed block or a frame is never split between two
    // reads.
    n = n / static_cast<size_t>(f->block) * static_cast<size_t>(f->block);
    bytes = units = 0;
    // Zero bytes and units mean the end of the source. The buffer is left unallocated in that
    // case.
    if (n == 0) return;
    MemAlloc(buffer, static_cast<int64_t>(n), 1, "test.FakeReader.buffer");
    std::memcpy(buffer, f->data.data() + f->pos, n);
    f->pos += n;
    bytes = static_cast<int32_t>(n);
    units = static_cast<int32_t>(n) / f->block;
}

// Prepares a stream whose input and output rates are equal, hence the ratio of 1. InFormat is
// allocated with MemAlloc and belongs to the stream, so each user ends with SndStreamFree.
void SetUpStream(SndStream &sl, const RixWaveFormat &in, const RixWaveFormat &out, int64_t units)
{
    TryMonitored([&] { MemAlloc(sl.InFormat, sizeof(RixWaveFormat), 1, "test.sl.InFormat"); });
    *sl.InFormat = in;
    sl.InFormatSize = sizeof(RixWaveFormat);
    sl.OutFormat = out;
    sl.RawTotal = units;
    sl.Ratio = 1.0;
}

TEST(SndLoad, DeliversPiecesAndKeepsWhatIsLeftOver)
{
    ErrorScope scope;
    LeakCheck leaks;
    const RixWaveFormat f = Pcm(8000, 1, 16);
    FakeSource src;
    // Frame i holds the number i, low byte first, so a lost, repeated or swapped frame shows in
    // the final comparison.
    for (int i = 0; i < 1000; ++i) src.data += std::string{static_cast<char>(i), static_cast<char>(i >> 8)};
    src.piece = 600;
    src.block = 2;
    SndStream sl{};
    WaveConv conv{};
    SetUpStream(sl, f, f, 1000);
    std::string got;
    // The reader yields 300 frames at a time, which never matches a request. After 250 and 250
    // frames, a request for none takes nothing, the one for 1000 gets the 500 that remain, and the
    // last finds the source empty without an error.
    const int32_t counts[] = {250, 250, 0, 1000, 100};
    const int32_t expected[] = {250, 250, 0, 500, 0};
    for (size_t i = 0; i < std::size(counts); ++i) {
        Snd snd;
        TryMonitored([&] { SndLoad(&src, conv, sl, &FakeReader, counts[i], snd.get()); });
        ASSERT_TRUE(ErrNone());
        EXPECT_EQ(snd->Samples, expected[i]) << i;
        EXPECT_EQ(std::memcmp(&snd->Format, &f, sizeof f), 0);
        got += snd.Data();
        if (i == 0) {
            // Both positions count bytes, so 100 stands for the 50 frames kept for the next load.
            EXPECT_EQ(sl.FillSize - sl.ReadPos, 100);  // 300 frames read, 250 delivered
            EXPECT_EQ(src.calls, 1);
        }
    }
    EXPECT_TRUE(sl.End);
    EXPECT_TRUE(got == src.data);
    SndStreamFree(sl);
}

TEST(SndLoad, ConvertedPiecesEqualOneConversion)
{
    ErrorScope scope;
    LeakCheck leaks;
    const RixWaveFormat ulaw = Coded(WAVE_FORMAT_MULAW, 1, 8000, 1, 8);
    const RixWaveFormat pcm = Pcm(8000, 1, 16);
    FakeSource src;
    // Because 37 is odd, the low byte runs through all 256 values before repeating, so every u-Law
    // code is decoded.
    for (int i = 0; i < 5000; ++i) src.data += static_cast<char>((i * 37) & 0xFF);
    // One read of 777 frames covers two loads of 333 and leaves 111, so loads regularly span two
    // reads.
    src.piece = 777;
    // All at once.
    std::vector<uint8_t> whole(10000);
    int32_t produced = 0;
    WaveConv one{};
    TryMonitored([&] {
        WaveConvertInit(one, &ulaw, &pcm);
        WaveConvert(one, reinterpret_cast<const uint8_t *>(src.data.data()), whole.data(), &pcm, &ulaw, produced, 10000,
                    5000);
        WaveConvertDone(one);
    });
    ASSERT_EQ(produced, 10000);
    // Through the streaming decoder, in loads of 333 frames.
    SndStream sl{};
    WaveConv conv{};
    SetUpStream(sl, ulaw, pcm, 5000);
    TryMonitored([&] { WaveConvertInit(conv, &ulaw, &pcm); });
    std::string got;
    // Fifteen full loads give 4995 frames, the sixteenth the last 5, and the next is empty and
    // ends the loop. The limit of 100 keeps a stream that never ends from hanging the test.
    for (int i = 0; i < 100; ++i) {
        Snd snd;
        TryMonitored([&] { SndLoad(&src, conv, sl, &FakeReader, 333, snd.get()); });
        ASSERT_TRUE(ErrNone());
        if (snd->Samples == 0) break;
        got += snd.Data();
    }
    TryMonitored([&] { WaveConvertDone(conv); });
    EXPECT_EQ(got.size(), 10000u);
    EXPECT_TRUE(got == std::string(reinterpret_cast<const char *>(whole.data()), whole.size()));
    SndStreamFree(sl);
}

// ------------------------------------------------------ against sox

struct SoxCase {
    const char *name;
    RixWaveFormat out;
    // Must describe the same format as out, because raw output carries no header and is read back
    // with the depth of out.
    const char *soxArgs;  // output options for sox
    double minSnr;        // dB
};

class SndConvertVsSox : public ::testing::TestWithParam<SoxCase> {};

TEST_P(SndConvertVsSox, MatchesSoxWithinTolerance)
{
    const SoxCase &c = GetParam();
    if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is needed";
    ErrorScope scope;
    LeakCheck leaks;
    Snd in, out;
    const RixWaveFormat f = Pcm(44100, 2, 16);
    FillSignal(in.get(), f, 88200, 440.0, 1250.0);
    // The case name is part of both paths, so the cases do not overwrite each other's files.
    const std::string raw = TempPath(std::string("vs_sox_in_") + c.name + ".raw");
    const std::string ref = TempPath(std::string("vs_sox_out_") + c.name + ".raw");
    WriteBytes(raw, in.Data());
    // The -D option turns off sox's dither. Its random noise would otherwise count as a
    // difference, most of all at 8 bits.
    ASSERT_TRUE(
        RunTool("sox -D -t raw -r 44100 -e signed -b 16 -c 2 '" + raw + "' -t raw " + c.soxArgs + " '" + ref + "'"));
    TryMonitored([&] { SndConvert(in.get(), out.get(), &c.out); });
    ASSERT_TRUE(ErrNone());
    const std::vector<int32_t> theirs = Samples(ReadFile(ref), c.out.wBitsPerSample);
    const std::vector<int32_t> mine = Samples(out.Data(), c.out.wBitsPerSample);
    // Does not stop the test, so the measured ratio is still printed and recorded when the lengths
    // differ.
    EXPECT_EQ(mine.size(), theirs.size());
    const double snr = SnrDb(theirs, mine, 200);
    std::cout << "[ SNR vs sox ] " << c.name << ": " << snr << " dB\n";
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GT(snr, c.minSnr);
}

// The limits follow the work done: mixing channels alone must agree most closely, resampling
// filters may differ a little, and at 8 bits a difference of a single step already weighs far
// more.
INSTANTIATE_TEST_SUITE_P(
    Table, SndConvertVsSox,
    ::testing::Values(SoxCase{"rate_44100_to_22050", Pcm(22050, 2, 16), "-r 22050 -e signed -b 16 -c 2", 80.0},
                      SoxCase{"stereo_to_mono", Pcm(44100, 1, 16), "-r 44100 -e signed -b 16 -c 1", 100.0},
                      SoxCase{"to_22050_mono_8bit", Pcm(22050, 1, 8), "-r 22050 -e unsigned -b 8 -c 1", 50.0}),
    [](const ::testing::TestParamInfo<SoxCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace rix::test
