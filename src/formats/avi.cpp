/*
 * Reads and writes AVI files through the AVIFile services and offers this as a table of movie
 * callbacks. An AviFile record carries the state between calls: opening fills it with streams,
 * formats and totals, loading and saving advance its positions, closing releases what it holds.
 * Video comes from the services' frame getter or, failing that, from the avi_open_DD reader; sound
 * passes through a converter opened on first use. When writing, the first image fixes the video
 * format and the first sound the audio format, and later data is converted to match. AviOpen or
 * AviCreate must precede the other calls on a record, and AviClose ends it.
 */
#include "formats/avi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/trace.h"
#include "image/image.h"
#include "image/resize.h"
#include "platform/acm.h"
#include "sound/sound_buffer.h"

namespace rix {

using namespace platform;

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    // A report carries one of these numbers beside its error code, so that raising places with the
    // same code can be told apart. Some are shared, such as locLoadRange for a null argument and
    // for a frame number out of range.
    locOpenNil = 1,
    locOpenSize = 2,
    locOpenFile = 3,
    locOpenFileAgain = 4,
    locVideoInfo = 5,
    locVideoFormat = 6,
    locVideoFormatRead = 7,
    locFrames = 8,
    locNoStream = 9,
    locAudioInfo = 10,
    locAudioFormat = 11,
    locAudioIgnored = 12,
    locAcmOpen = 13,
    locAcmSize = 14,
    locAcmClose = 15,
    locLoadRange = 16,
    locLoadGetter = 17,
    locLoadFrame = 18,
    locLoadReader = 19,
    locLoadImage = 20,
    locSndRead = 21,
    locSndBuffer = 22,
    locSndEnd = 23,
    locSndNil = 24,
    locCreate = 25,
    locCreateAgain = 26,
    locSaveNil = 27,
    locSaveStream = 28,
    locSaveCompressed = 29,
    locSaveCompressedAgain = 30,
    locSaveFormat = 31,
    locSaveFormatBlock = 32,
    locSaveWrite = 33,
    locSaveFlipped = 34,
    locSavePalette = 35,
    locSndSaveStream = 36,
    locSndSaveFormat = 37,
    locSndSaveWrite = 38,
    locSndSaveInFormat = 39,
    locSndSaveBuffer = 40,
    locCustomBuffer = 41,
    locCustomWrite = 42,
    locCustomRead = 43,
    locCustomReadBuffer = 44,
    locClose = 45,
    locSaveFailed = 46,
    locSndSaveFailed = 47,
    locSndSaveInvalid = 48
};

constexpr FOURCC IdInfo = mmioFOURCC('I', 'N', 'F', 'O');
// OpenBody sends handlers of either spelling to the avi_open_DD reader without trying the frame
// getter. The constants are signed because the handler is cast to int32_t before the comparison.
constexpr int32_t FccDvsd = static_cast<int32_t>(mmioFOURCC('d', 'v', 's', 'd'));
constexpr int32_t FccDvsdUpper = static_cast<int32_t>(mmioFOURCC('D', 'V', 'S', 'D'));
// A sound read takes at most this much, whatever the stated data rate.
constexpr int64_t MaxReadBytes = 8 * 1024 * 1024;
// Largest wave format accepted: the 18-byte fixed part plus as much extra data as the 16-bit
// cbSize can announce. OpenAudio drops the sound when the stated size is above this.
constexpr int64_t MaxFormatBytes = 18 + 65535;

// Process-wide state of the module: the open AVI records and whether the
// file services have been started.
struct AviModuleState {
    // Raised by AviOpen and AviCreate once they have succeeded and lowered by AviClose, which does
    // nothing while the count is zero.
    int32_t open = 0;
    bool services = false;
};
AviModuleState gAvi;

// The flag makes calls after the first return at once. Opening and creating both pass through here
// before their first AVIFile call, which needs the library initialised.
void StartServices()
{
    if (gAvi.services) return;
    AVIFileInit();
    gAvi.services = true;
}

// Raises a failure of the file services and does not return, so callers need no path behind it. A
// zero code would read as success and is replaced by AVIERR_ERROR.
[[noreturn]] void Services(HRESULT r, int32_t location)
{
    ErrFail(ecAviSystem, r ? r : AVIERR_ERROR, location);
}

// Little-endian value at any alignment: the bytes 04 01 00 00 give 260. Widening to unsigned
// before the shift keeps a top byte of 0x80 or more out of the sign bit.
uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Blocks a failing call released are forgotten: the record never points at
// a freed block.
void ForgetReleased(AviFile *af)
{
    // A pointer is dropped when MemTracked no longer knows its block. Otherwise FreeBlocks would
    // hand the stale pointer to MemFreeP when the record is closed after a failed load or save.
    auto forget = [](auto *&p) {
        if (p && !MemTracked(p)) p = nullptr;
    };
    forget(af->videoFormat);
    forget(af->imgFlipped);
    forget(af->customInfo.buffer);
    forget(af->sl.InFormat);
    forget(af->sl.SndData);
}

// Releases the objects of the file services the record holds (no report).
void ReleaseServices(AviFile *af)
{
    // The frame getter goes before the stream it was opened on, and the streams go before the file
    // they came from.
    if (af->FrameGetter) AVIStreamGetFrameClose(af->FrameGetter);
    if (af->RawVideoStream) AVIStreamRelease(af->RawVideoStream);
    if (af->Reader) avi_close_DD(af->Reader);
    if (af->VideoStream) AVIStreamRelease(af->VideoStream);
    if (af->AudioStream) AVIStreamRelease(af->AudioStream);
    if (af->File) AVIFileRelease(af->File);
    // Cleared so that a repeated call finds nothing to release. AviClose also reads a null File
    // together with a null Reader as a record that is not open.
    af->FrameGetter = nullptr;
    af->RawVideoStream = af->VideoStream = af->AudioStream = nullptr;
    af->Reader = nullptr;
    af->File = nullptr;
}

// Gives back the memory side of a record, while ReleaseServices handles the service objects.
// AviClose needs both; the failure path of AviOpen calls just the other one, as the blocks are
// released by the surrounding frame there.
void FreeBlocks(AviFile *af)
{
    WaveConvertRelease_(af->Conv);
    SndStreamFree(af->sl);
    MemFreeP(af->videoFormat);
    MemFreeP(af->imgFlipped);
    MemFreeP(af->customInfo.buffer);
}

// Reads the stream's stored format into a tracked block of at least min bytes.
uint8_t *ReadFormat(PAVISTREAM s, int32_t min, int32_t &size, int32_t location)
{
    TraceScope scope("FF_AVI.AVIStreamReadFormat_");
    size = 0;
    // Without a buffer the call stores the needed size, which the second call then receives as the
    // capacity of the block.
    HRESULT r = AVIStreamReadFormat(s, 0, nullptr, &size);
    if (r != AVIERR_OK) Services(r, location);
    if (size <= 0) Services(AVIERR_BADFORMAT, location);
    uint8_t *bytes = nullptr;
    // A format shorter than min is padded with zeros, so the caller may look at the whole
    // structure. size keeps the stored length, not the padded one.
    const int64_t n = std::max<int64_t>(size, min);
    MemAlloc(bytes, n, location, "FF_AVI.AVIStreamReadFormat_.dest_ptr");
    std::memset(bytes, 0, static_cast<size_t>(n));
    r = AVIStreamReadFormat(s, 0, bytes, &size);
    if (r != AVIERR_OK) {
        // The caller has not received the pointer yet, so the block has to be freed here.
        MemFreeP(bytes);
        Services(r, location);
    }
    return bytes;
}

// The PCM frames the stored sound decodes to, asked of a conversion stream
// opened for a moment; very long sound is measured on a part and scaled,
// as the manager's sizes are 32-bit.
int64_t MeasurePcmFrames(const RixWaveFormat *in, const RixWaveFormat &out, int64_t rawBytes)
{
    HACMSTREAM s = nullptr;
    MMRESULT r = acmStreamOpen(&s, nullptr, in, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locAcmOpen);
    const int64_t ba = std::max<int64_t>(1, in->nBlockAlign);
    constexpr int64_t PartBytes = 64 * 1024 * 1024;
    // The part is a whole number of blocks and at least one. With blocks of 1000 bytes it is
    // 67108864 / 1000 * 1000 = 67108000 bytes; shorter sound is measured entirely.
    const int64_t part = std::min(rawBytes, std::max<int64_t>(ba, PartBytes / ba * ba));
    uint32_t size = 0;
    r = acmStreamSize(s, static_cast<uint32_t>(part), &size, ACM_STREAMSIZEF_SOURCE);
    // Closed before either result is examined, so that a failed size query does not leave the
    // stream open.
    const MMRESULT rc = acmStreamClose(s, 0);
    ErrRaise(ecAcm, static_cast<int32_t>(r), locAcmSize);
    ErrRaise(ecAcm, static_cast<int32_t>(rc), locAcmClose);
    // ACM_STREAMSIZEF_SOURCE turns a source length into a destination length, so size counts PCM
    // bytes: 8000 bytes of 16-bit stereo are 2000 frames.
    const int64_t frames = size / std::max<int64_t>(1, out.nBlockAlign);
    if (part >= rawBytes || part == 0) return frames;
    // Sound three times as long as the measured part is credited with three times its frames. The
    // result is an estimate, since it assumes that the rest decodes at the same rate.
    return static_cast<int64_t>(static_cast<double>(frames) * rawBytes / part);
}

// Fills the sound half of the record: stored format, PCM output format, totals and their ratio. No
// audio stream leaves it empty; a format found unusable here goes to AVIIgnoreAudio_, so the video
// can still be opened. InFormat stays set when sound is dropped after the format was read, and
// AviInfo uses that to describe sound that cannot be loaded.
void OpenAudio(AviFile *af)
{
    if (AVIFileGetStream(af->File, &af->AudioStream, streamtypeAUDIO, 0) != AVIERR_OK) {
        af->AudioStream = nullptr;
        return;
    }
    // Both totals start as the stream length in stream units. With PCM a unit is one frame and
    // they stay equal; for other tags PcmTotal is measured further down.
    af->sl.RawTotal = af->PcmTotal = std::max(0, AVIStreamLength(af->AudioStream));
    int32_t size = 0;
    if (AVIStreamInfo(af->AudioStream, &af->AudioInfo, sizeof af->AudioInfo) != AVIERR_OK ||
        AVIStreamReadFormat(af->AudioStream, 0, nullptr, &size) != AVIERR_OK || size < 14 || size > MaxFormatBytes) {
        AVIIgnoreAudio_(af);
        return;
    }
    af->sl.InFormat = reinterpret_cast<RixWaveFormat *>(
        ReadFormat(af->AudioStream, static_cast<int32_t>(sizeof(RixWaveFormat)), size, locAudioFormat));
    af->sl.InFormatSize = size;
    RixWaveFormat *in = af->sl.InFormat;
    ByteReader fields(in, size, {ecAviSystem, AVIERR_BADFORMAT, locAudioFormat});
    if (size >= 18) {
        SndGetFormat(fields, *in);
    } else {
        // A 14- or 16-byte format: the fields it has.
        in->wFormatTag = fields.u16le();
        in->nChannels = fields.u16le();
        in->nSamplesPerSec = fields.u32le();
        in->nAvgBytesPerSec = fields.u32le();
        in->nBlockAlign = fields.u16le();
        in->wBitsPerSample = size >= 16 ? fields.u16le() : 0;
        in->cbSize = 0;
    }
    // Extra data must not reach past the stored bytes: a 20-byte format stating a cbSize of 50 is
    // cut to 2, and one of 16 bytes gets 0.
    in->cbSize = static_cast<uint16_t>(std::min<int64_t>(in->cbSize, std::max<int64_t>(0, size - 18)));
    const uint16_t tag = acmEffectiveTag(in);
    // For PCM a missing block size follows from the other fields: 2 channels of 16 bits give 2 *
    // ((16 + 7) / 8) = 4 bytes. For other tags it cannot be derived here, so a zero costs the
    // sound.
    if (in->nBlockAlign == 0 && tag == WAVE_FORMAT_PCM)
        in->nBlockAlign = static_cast<uint16_t>(in->nChannels * ((in->wBitsPerSample + 7) / 8));
    if (in->nBlockAlign == 0) {
        AVIIgnoreAudio_(af);
        return;
    }
    // The cast also catches rates above INT32_MAX, which turn negative. The substitute for 44100
    // Hz with 4-byte blocks is 176400, capped so that it stays positive as a signed number.
    if (static_cast<int32_t>(in->nAvgBytesPerSec) < 1)
        in->nAvgBytesPerSec = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(in->nSamplesPerSec) * in->nBlockAlign, INT32_MAX));
    RixWaveFormat out{};
    // PCM is passed on under the plain tag and without extra data. One stored frame is one
    // delivered frame, hence the ratio of 1.
    if (tag == WAVE_FORMAT_PCM) {
        out = *in;
        out.wFormatTag = WAVE_FORMAT_PCM;
        out.cbSize = 0;
        af->sl.Ratio = 1.0;
    } else {
        out.wFormatTag = WAVE_FORMAT_PCM;
        // The flag binds the manager to the PCM tag set above and leaves the other fields for it
        // to fill in.
        if (acmFormatSuggest(nullptr, in, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) {
            AVIIgnoreAudio_(af);
            return;
        }
        // Sound stored one piece per sample (variable rates) is measured by
        // its bytes.
        int64_t rawBytes = af->sl.RawTotal * in->nBlockAlign;
        if (af->AudioInfo.dwSampleSize == 0) {
            int32_t bytes = 0, got = 0;
            AVIStreamRead(af->AudioStream, 0, static_cast<int32_t>(af->sl.RawTotal), nullptr, 0, &bytes, &got);
            rawBytes = bytes;
        }
        af->PcmTotal = rawBytes > 0 ? MeasurePcmFrames(in, out, rawBytes) : 0;
        // PCM frames per stored unit, with which AviSndSeek turns a frame position into a stream
        // position: 200 units decoding to 101000 frames give 505. Empty or unmeasurable sound gets
        // 1, so that dividing by the ratio stays defined.
        af->sl.Ratio = af->sl.RawTotal > 0 ? static_cast<double>(af->PcmTotal) / af->sl.RawTotal : 0.0;
        if (!(af->sl.Ratio > 0) || !std::isfinite(af->sl.Ratio)) af->sl.Ratio = 1.0;
    }
    af->sl.OutFormat = out;
    // The query flag asks whether the conversion is possible without opening a stream. It is
    // skipped when both formats agree, as there is nothing to convert then.
    if (!SndFixFormat(&af->sl.OutFormat) ||
        (SndFormatDiffers(in, &af->sl.OutFormat) &&
         acmStreamOpen(nullptr, nullptr, in, &af->sl.OutFormat, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) != 0)) {
        AVIIgnoreAudio_(af);
        return;
    }
    // The converter is opened by the first AviSndLoad, so a file opened for its pictures or its
    // details holds none.
    af->ConvPending = true;
}

// Works in a fixed order: size check, file handler, video, fallback reader, audio. It does not
// release service objects when a step raises; AviOpen catches that and releases whatever the
// record holds by then.
void OpenBody(AviFile *af, const std::string &name)
{
    // The plain file is opened to learn its size and closed again before the services open it by
    // name. An empty file fails here and does not reach them.
    int32_t file = NoValue;
    FOpen(file, name, fmRead);
    af->FileSize = FSize(file);
    FClose(file);
    if (af->FileSize < 1) ErrRaise(AviErr::Open, locOpenSize);
    StartServices();
    HRESULT r = AVIFileOpen(&af->File, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (r != AVIERR_OK) {
        // The first attempt leaves the choice of handler to the services, the second names the AVI
        // file handler itself. The first error is kept as a warning, the second one ends the call.
        ErrWarn(ecAviSystem, r, locOpenFile);
        const CLSID handler = CLSID_AVIFile;
        r = AVIFileOpen(&af->File, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, &handler);
        if (r != AVIERR_OK) Services(r, locOpenFileAgain);
    }
    AVIFILEINFO fi{};
    AVIFileInfo(af->File, &fi, sizeof fi);
    af->MaxBytesPerSec = static_cast<int32_t>(std::min<uint32_t>(fi.dwMaxBytesPerSec, INT32_MAX));

    // Kept to the end of the function, where it becomes the reported error if neither video nor
    // sound was found.
    HRESULT last = AVIFileGetStream(af->File, &af->VideoStream, streamtypeVIDEO, 0);
    if (last == AVIERR_OK) {
        r = AVIStreamInfo(af->VideoStream, &af->VideoInfo, sizeof af->VideoInfo);
        if (r != AVIERR_OK) Services(r, locVideoInfo);
        af->videoFormat = ReadFormat(af->VideoStream, AviVideoFormatBytes, af->VideoFormatSize, locVideoFormat);
        const int32_t handler = static_cast<int32_t>(af->VideoInfo.fccHandler);
        BITMAPINFO bi{};
        const bool parsed = BIParse(af->videoFormat, af->VideoFormatSize, bi);
        if (handler == FccDvsd || handler == FccDvsdUpper) {
            // A null VideoStream is what leads into the reader branch below, so dropping the
            // stream here selects that reader.
            AVIStreamRelease(af->VideoStream);
            af->VideoStream = nullptr;
        } else {
            af->FrameRate =
                af->VideoInfo.dwScale ? static_cast<double>(af->VideoInfo.dwRate) / af->VideoInfo.dwScale : 0;
            af->Frames = AVIStreamLength(af->VideoStream);
            if (af->Frames < 1) ErrRaise(AviErr::Open, locFrames);
            af->FrameGetter = AVIStreamGetFrameOpen(af->VideoStream, nullptr);
            // Fetching frame 0 is the real test of whether the video can be decompressed. Its
            // header also gives size and depth as decoded, which need not be those of the stored
            // format.
            const BITMAPINFOHEADER *frame = af->FrameGetter ? AVIStreamGetFrame(af->FrameGetter, 0) : nullptr;
            if (frame) {
                af->Width = frame->biWidth;
                af->Height = frame->biHeight;
                af->BitsPP = frame->biBitCount;
            } else {
                // The services cannot decompress it.
                if (af->FrameGetter) AVIStreamGetFrameClose(af->FrameGetter);
                af->FrameGetter = nullptr;
                AVIStreamRelease(af->VideoStream);
                af->VideoStream = nullptr;
                // The stored format still supplies size and depth, so that AviInfo can describe
                // video that cannot be decoded. If the reader below opens, its own values replace
                // them.
                if (parsed) {
                    af->Width = bi.bmiHeader.biWidth;
                    af->Height = static_cast<int32_t>(std::min<int64_t>(BIRows(bi.bmiHeader), INT32_MAX));
                    af->BitsPP = bi.bmiHeader.biBitCount;
                }
            }
        }
    }
    if (!af->VideoStream) {
        int32_t status = 0;
        af->Reader = avi_open_DD(name.c_str(), &status);
        if (af->Reader) {
            af->ReaderFlag = true;
            avi_get_info_DD(af->Reader, &af->Width, &af->Height, &af->BitsPP, &af->Frames, &af->FrameRate);
            // DV with its sound in one stream ("iavs") names its video there.
            PAVISTREAM dv = nullptr;
            if (af->VideoInfo.fccHandler == 0 &&
                AVIFileGetStream(af->File, &dv, mmioFOURCC('i', 'a', 'v', 's'), 0) == AVIERR_OK) {
                AVIStreamInfo(dv, &af->VideoInfo, sizeof af->VideoInfo);
                AVIStreamRelease(dv);
            }
        }
    }
    // Frames of 16 bits go by the depth 15 from here on; the byte count is the same, as (15 + 7) /
    // 8 = 2.
    if (af->BitsPP == 16) af->BitsPP = 15;
    af->BytesPP = (af->BitsPP + 7) / 8;
    OpenAudio(af);
    // Sound that was ignored has a null AudioStream and does not count as content.
    if (!af->VideoStream && !af->Reader && !af->AudioStream)
        Services(last != AVIERR_OK ? last : AVIERR_NODATA, locNoStream);
}

// A packed bitmap of the frame getter into img.
void DibToImg(const BITMAPINFOHEADER *dib, Qimg *img)
{
    // The sign of biHeight holds the row order, so the count comes from BIRows and the sign is
    // consulted again in the row loop.
    const int32_t w = dib->biWidth, h = static_cast<int32_t>(BIRows(*dib));
    const int32_t bits = dib->biBitCount;
    const int32_t depth = bits == 16 ? 15 : bits;
    _imgalloc_(img, w, h, "FF_AVI.AviImgLoad.img", locLoadImage, depth);
    const auto *base = reinterpret_cast<const uint8_t *>(dib);
    // Up to 8 bits a table of 256 four-byte entries is expected behind the header, so the pixels
    // begin at 40 + 1024 = 1064 bytes; above that they follow the header directly.
    const int32_t colors = bits <= 8 ? 256 : 0;
    const uint8_t *pal = base + sizeof(BITMAPINFOHEADER);
    const uint8_t *pixels = pal + 4 * colors;
    if (colors) {
        for (int32_t i = 0; i < 256; ++i) {
            // The colour bytes keep their order and the fourth, reserved byte is dropped.
            // FillBitmapInfo_ does the reverse.
            img->Palette[3 * i] = pal[4 * i];
            img->Palette[3 * i + 1] = pal[4 * i + 1];
            img->Palette[3 * i + 2] = pal[4 * i + 2];
        }
    }
    // Bitmap rows are padded to 4 bytes while image rows are packed: at 24 bits and width 5 the
    // source advances by 16 bytes and 15 are copied.
    const int64_t stride = BIStride(w, bits);
    const int64_t row = int64_t{w} * BytesOf(depth);
    for (int32_t y = 0; y < h; ++y) {
        // Rows of the bitmap run bottom-up.
        const uint8_t *src = pixels + stride * (dib->biHeight > 0 ? h - 1 - y : y);
        std::memcpy(img->Data + row * y, src, static_cast<size_t>(row));
    }
}

// The first frame of a file: custom information, the compressor for the
// frame format, the video stream and its format.
void StartVideo(AviFile *af, Qimg *img)
{
    // Written before the video stream is created. Entries that AviSetCustomInfo adds after the
    // first image are not picked up by this call.
    AviWriteCustomInfo(af);
    AviCodecSetCurrent(af->Compressor);
    // Full frames keep the image's depth; a compressor takes its own.
    const bool full = AVIChk4FullFrames_(af->Compressor.fccHandler);
    ErrorCode failure{};
    {
        const int32_t bpp = full ? img->Bpp : af->Compressor.bpp;
        AviSetVC(img->Width, img->Height, bpp > 0 ? bpp : 24, false);
    }
    // Taken directly after AviSetVC, before a later call can leave a warning of its own.
    // AviImgSave repeats it once the first frame is written.
    failure = LastWarning();
    // Reads back what is current after AviSetVC. The depth found there, not the one of the image,
    // becomes the depth of the file.
    AviCodecGetCurrent(af->Compressor);
    af->Fallback = failure;
    af->Width = img->Width;
    af->Height = img->Height;
    af->BitsPP = af->Compressor.bpp == 16 ? 15 : af->Compressor.bpp;
    // Other depths become 24, so AviImgSave has just 8, 15 and 24 as targets for its conversion.
    if (af->BitsPP != 8 && af->BitsPP != 15 && af->BitsPP != 24) af->BitsPP = 24;
    af->BytesPP = BytesOf(af->BitsPP);
    // A row of 101 pixels at 3 bytes takes 303 and is rounded up to 304. AviImgSave computes the
    // same sizes and relies on imgFlipped having room for them.
    const int64_t row = (int64_t{af->Width} * af->BytesPP + 3) / 4 * 4;
    const int64_t imageBytes = row * af->Height;

    AVISTREAMINFO &vi = af->VideoInfo;
    vi = AVISTREAMINFO{};
    vi.fccType = streamtypeVIDEO;
    vi.fccHandler = static_cast<FOURCC>(af->Compressor.fccHandler);
    const double rate = af->FrameRate > 0 ? af->FrameRate : 25.0;
    // Rate and scale form a fraction with four decimals: 29.97 is stored as 299700 / 10000.
    // Without a positive rate, 25 frames per second are written.
    vi.dwRate = static_cast<uint32_t>(std::min<int64_t>(std::llround(rate * 10000), UINT32_MAX));
    vi.dwScale = 10000;
    vi.dwSuggestedBufferSize = static_cast<uint32_t>(std::min<int64_t>(imageBytes, UINT32_MAX));
    const AVICOMPRESSOPTIONS &opts = AviCompressOptions();
    vi.dwQuality = opts.dwQuality;
    // The rectangle is capped at the largest 16-bit value; the full size stands in the format
    // block.
    vi.rcFrame.right = static_cast<int16_t>(std::min(af->Width, 32767));
    vi.rcFrame.bottom = static_cast<int16_t>(std::min(af->Height, 32767));
    HRESULT r = AVIFileCreateStream(af->File, &af->RawVideoStream, &vi);
    if (r != AVIERR_OK) Services(r, locSaveStream);
    // Frames are written to VideoStream, which passes them compressed to RawVideoStream. Both are
    // kept, since palette changes of full frames are set on the raw one.
    r = AVIMakeCompressedStream(&af->VideoStream, af->RawVideoStream, &opts, nullptr);
    if (r != AVIERR_OK) {
        ErrWarn(ecAviSystem, r, locSaveCompressed);
        const CLSID handler = CLSID_ICMStream;
        r = AVIMakeCompressedStream(&af->VideoStream, af->RawVideoStream, &opts, &handler);
        if (r != AVIERR_OK) Services(r, locSaveCompressedAgain);
    }
    MemAlloc(af->videoFormat, AviVideoFormatBytes, locSaveFormatBlock, "FF_AVI.AviImgSave.af.videoFormat");
    FillBitmapInfo_(af->videoFormat, af->Width, af->Height, af->BitsPP == 8 ? img->Palette : nullptr, af->BitsPP);
    // The colour table belongs to the format at 8 bits alone; for other depths just the header is
    // handed over.
    af->VideoFormatSize = af->BitsPP == 8 ? AviVideoFormatBytes : BitmapHeaderBytes;
    r = AVIStreamSetFormat(af->VideoStream, 0, af->videoFormat, af->VideoFormatSize);
    if (r != AVIERR_OK) Services(r, locSaveFormat);
    // Starting point for the comparison in AviImgSave, which spares frames with an unchanged
    // palette a new format.
    std::memcpy(af->LastPalette, img->Palette, sizeof af->LastPalette);
    MemAlloc(af->imgFlipped, imageBytes, locSaveFlipped, "FF_AVI.AviImgSave.imgFlipped");
}

// Synthesised codec data of the sound formats the library writes beside PCM.
int32_t ExtraBytesOf(const RixWaveFormat &f, uint8_t *extra)
{
    if (f.wFormatTag == WAVE_FORMAT_IMA_ADPCM && f.nChannels > 0 && f.wBitsPerSample > 0) {
        // Samples per channel in a block: 4 header bytes per channel hold the first sample, the
        // rest is packed data. A mono block of 1024 bytes at 4 bits gives 1020 * 8 / 4 + 1 = 2041,
        // stored low byte first.
        const int32_t perBlock = (f.nBlockAlign - 4 * f.nChannels) * 8 / (f.wBitsPerSample * f.nChannels) + 1;
        extra[0] = static_cast<uint8_t>(perBlock);
        extra[1] = static_cast<uint8_t>(perBlock >> 8);
        return 2;
    }
    if (f.wFormatTag == WAVE_FORMAT_ADPCM && f.nChannels > 0) {
        static constexpr int16_t Coef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                               {240, 0}, {460, -208}, {392, -232}};
        // Here the header takes 7 bytes per channel and carries two samples, and each further byte
        // holds two. A mono block of 1024 bytes gives 1017 * 2 + 2 = 2036.
        const int32_t perBlock = (f.nBlockAlign - 7 * f.nChannels) * 2 / f.nChannels + 2;
        // The 32 bytes are filled exactly: two for the samples per block, two for the number of
        // pairs and 7 * 4 for the coefficients. The caller's buffer must be that large.
        ByteWriter w(extra, 32, {ecAudio, 4, locSndSaveInFormat});
        w.u16le(static_cast<uint32_t>(perBlock));
        w.u16le(7);
        for (const auto &c : Coef) {
            w.i16le(c[0]);
            w.i16le(c[1]);
        }
        return 32;
    }
    return 0;
}

}  // namespace

int32_t AviOpenCount()
{
    return gAvi.open;
}

// Tells whether a handler means uncompressed video. Zero counts as such, and case does not matter
// because the code is raised to upper case first.
bool AVIChk4FullFrames_(int32_t fcc)
{
    const uint32_t u = FccUpper(static_cast<FOURCC>(fcc));
    return fcc == 0 || u == mmioFOURCC('D', 'I', 'B', ' ') || u == mmioFOURCC('R', 'A', 'W', ' ') ||
           u == mmioFOURCC('R', 'G', 'B', ' ');
}

bool AVIChk4MRLE_(int32_t fcc)
{
    return FccUpper(static_cast<FOURCC>(fcc)) == mmioFOURCC('M', 'R', 'L', 'E');
}

bool AVIChk4Video1_(int32_t fcc)
{
    const uint32_t u = FccUpper(static_cast<FOURCC>(fcc));
    return u == mmioFOURCC('M', 'S', 'V', 'C') || u == mmioFOURCC('C', 'R', 'A', 'M') ||
           u == mmioFOURCC('W', 'H', 'A', 'M');
}

// Builds a label such as "(cvid) " followed by the description of the installed codec. A zero code
// gets no bracketed part, and a codec that is absent or has no description ends in "Unknown
// codec".
std::string AVIGetVideoName(int32_t fcc)
{
    TraceScope scope("FF_AVI.AVIGetVideoName");
    std::string text;
    if (fcc != 0) {
        text = "(";
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>((static_cast<uint32_t>(fcc) >> (8 * i)) & 0xFF);
            // Codes are texts; bytes that are none are shown as such.
            text += (c >= 0x20 && c <= 0x7E) ? c : '?';
        }
        text += ") ";
    }
    bool found = false;
    if (AVIChk4FullFrames_(fcc)) {
        text += "Full frames, uncompressed";
        found = true;
    } else {
        // The three codes accepted by AVIChk4Video1_ are looked up under one name, while the text
        // in brackets keeps the code that was passed in.
        const FOURCC code = AVIChk4Video1_(fcc) ? mmioFOURCC('m', 's', 'v', 'c') : static_cast<FOURCC>(fcc);
        if (HIC h = ICOpen(ICTYPE_VIDEO, code, ICMODE_QUERY)) {
            ICINFO info{};
            if (ICGetInfo(h, &info, sizeof info) > 0) {
                std::string d;
                // The description is wide text; characters outside ASCII become question marks,
                // and the bound of 128 ends the loop if no terminator is found.
                for (size_t i = 0; i < 128 && info.szDescription[i]; ++i)
                    d += static_cast<char>(info.szDescription[i] < 0x80 ? info.szDescription[i] : '?');
                text += d;
                found = !d.empty();
            }
            ICClose(h);
        }
    }
    if (text.empty() || !found) text += "Unknown codec";
    return text;
}

std::string AVIGetAudioName(uint32_t tag)
{
    // The same names as WAV files give.
    return WaveTagName(tag);
}

// Writes an uncompressed bitmap header and, for 8 bits with a palette, its 256 colours. The caller
// must provide AviVideoFormatBytes even for other depths, because the whole area is cleared first.
void FillBitmapInfo_(uint8_t *header, int32_t width, int32_t height, const uint8_t *palette, int32_t bits)
{
    // Depth 15 is the library's name for pixels held in 2 bytes; the header has to state 16.
    const int32_t stored = bits == 15 ? 16 : bits;
    std::memset(header, 0, AviVideoFormatBytes);
    ByteWriter w(header, AviVideoFormatBytes, {ecAvi, 2, locSaveFormat});
    w.u32le(BitmapHeaderBytes);
    w.i32le(width);
    w.i32le(height);
    w.u16le(1);
    w.u16le(static_cast<uint32_t>(stored));
    w.u32le(BI_RGB);
    // Rows as they are stored: padded to 4 bytes.
    w.u32le(static_cast<uint32_t>(std::min<int64_t>(BIStride(width, stored) * height, UINT32_MAX)));
    w.u32le(0);
    w.u32le(0);
    w.u32le(stored == 8 && palette ? 256 : 0);
    w.u32le(0);
    if (stored == 8 && palette) {
        for (int32_t i = 0; i < 256; ++i) {
            // Three packed bytes become a four-byte entry: colour i moves from offset 3 * i to 4 *
            // i of the table, with a zero behind it.
            w.u8(palette[3 * i]);
            w.u8(palette[3 * i + 1]);
            w.u8(palette[3 * i + 2]);
            w.u8(0);
        }
    }
}

// Bytes 4 to 7 hold the size of the RIFF chunk and are not compared, so the test needs the first
// 12 bytes of the file.
bool AVIProbe_(std::span<const uint8_t> head)
{
    return FmtHeadIs(head, 0, "RIFF") && FmtHeadIs(head, 8, "AVI ");
}

// AviCreate and StartVideo work from the current compressor, so this has to run before a file is
// created. Without a codec in the options the current one stays.
void AviHandOver_(const FmtHandOver &options)
{
    if (options.AviCodec) AviCodecSetCurrent(*options.AviCodec);
}

// Turns unusable sound into a warning. InFormat is left in place, and the null AudioStream is what
// makes AviSndLoad refuse and AviInfo report the sound as not readable.
void AVIIgnoreAudio_(AviFile *af)
{
    TraceScope scope("FF_AVI.AVIIgnoreAudio_");
    if (af->AudioStream) AVIStreamRelease(af->AudioStream);
    af->AudioStream = nullptr;
    af->ConvPending = false;
    ErrWarn(AviErr::AudioInvalid, locAudioIgnored);
}

// Starts from an empty record and overwrites what was in it, so a record still in use must be
// closed first. On failure the service objects are released, the record is emptied again and the
// error is passed on.
void AviOpen(AviFile *af, const std::string &name)
{
    Monitored("FF_AVI.AviOpen", [&] {
        if (!af) ErrRaise(AviErr::Open, locOpenNil);
        *af = AviFile{};
        try {
            OpenBody(af, name);
        } catch (...) {
            // The frame releases the blocks and files; the services' objects
            // are the record's to release.
            ReleaseServices(af);
            *af = AviFile{};
            throw;
        }
        // Counted last, so a failed open does not change the number that AviClose relies on.
        ++gAvi.open;
    });
}

// Frame numbers start at 1, and 0 asks for the next frame. CurFrame is the number of the frame
// last delivered and at the same time the zero-based index of the one to read now.
void AviImgLoad(AviFile *af, Qimg *img, int32_t n, int32_t flags)
{
    Monitored("FF_AVI.AviImgLoad", [&] {
        if (!af || !img || af->Writing) ErrRaise(AviErr::Read, locLoadRange);
        if (n < 0 || n > af->Frames) ErrRaise(AviErr::Read, locLoadRange);
        // With flag 1 the caller says that img still holds its last frame, so asking for the same
        // number again costs nothing.
        if ((flags & 1) && n == af->CurFrame && n > 0) return;
        // Number 5 sets the index to 4, and the increment at the end makes CurFrame 5. For 0 or
        // the direct successor the index is right already.
        if (n != 0 && n != af->CurFrame + 1) af->CurFrame = n - 1;
        if (af->CurFrame >= af->Frames) ErrRaise(AviErr::Read, locLoadRange);
        const uint8_t before[768] = {};
        uint8_t palette[768];
        // The old palette has to be saved before img is overwritten. An image of another depth has
        // no comparable one and is represented by zeros.
        std::memcpy(palette, img->Bpp == 8 ? img->Palette : before, sizeof palette);
        if (af->ReaderFlag) {
            // This reader delivers into an image of 24 bits, whatever depth was stated for the
            // file.
            _imgalloc_(img, af->Width, af->Height, "FF_AVI.AviImgLoad.img", locLoadImage, 24);
            if (avi_get_frame_DD(af->Reader, img->Data, af->CurFrame) != 0) ErrRaise(AviErr::Read, locLoadReader);
        } else {
            if (!af->FrameGetter && af->VideoStream) af->FrameGetter = AVIStreamGetFrameOpen(af->VideoStream, nullptr);
            if (!af->FrameGetter) ErrRaise(AviErr::Read, locLoadGetter);
            const BITMAPINFOHEADER *dib = AVIStreamGetFrame(af->FrameGetter, af->CurFrame);
            if (!dib) ErrRaise(AviErr::Read, locLoadFrame);
            DibToImg(dib, img);
        }
        // The palette is news with the first frame and with every change.
        af->PalChanged = img->Bpp == 8 && (af->CurFrame == 0 || std::memcmp(palette, img->Palette, 768) != 0);
        ++af->CurFrame;
    });
}

// Moves the sound position, counted in PCM frames, and discards what was read ahead. A negative
// position means the start; one at or past the end sets End, after which AviSndLoad raises an
// error.
void AviSndSeek(AviFile *af, int32_t position)
{
    Monitored("FF_AVI.AviSndSeek", [&] {
        if (!af || !af->sl.InFormat) return;
        if (position < 0) position = 0;
        const double ratio = af->sl.Ratio > 0 ? af->sl.Ratio : 1.0;
        if (position < af->PcmTotal) {
            // With a ratio of 505, frame 10000 lies in stored unit 19, as 10000 / 505 is 19.8 and
            // the fraction is cut.
            af->sl.RawRead = static_cast<int64_t>(position / ratio);
            // Rounding in the ratio can lead past the last unit. That unit is used then, and
            // SndPos is set back to the frame where it begins.
            if (af->sl.RawRead >= af->sl.RawTotal) {
                af->sl.RawRead = std::max<int64_t>(0, af->sl.RawTotal - 1);
                af->SndPos = static_cast<int64_t>(af->sl.RawRead * ratio);
            } else {
                af->SndPos = position;
            }
            af->sl.End = false;
        } else {
            // At or past the end nothing is left to deliver.
            af->sl.RawRead = af->sl.RawTotal;
            af->SndPos = af->PcmTotal;
            af->sl.End = true;
        }
        // Buffered data and the converter belong to the old position. Both are discarded, and the
        // next AviSndLoad opens a new converter because ConvPending is set.
        af->sl.FillSize = af->sl.ReadPos = 0;
        if (af->ConvOpen) {
            af->ConvOpen = false;
            WaveConvertDone(af->Conv);
        }
        af->ConvPending = af->AudioStream != nullptr;
    });
}

// Callback through which SndLoad fetches stored sound; context is the AviFile. It reads at RawRead
// without moving it and reports bytes and stream units. Zero for both, with buffer untouched,
// means that the sound has ended.
void AviSndLoad_(void *context, uint8_t *&buffer, int32_t wanted, int32_t &bytes, int32_t &units)
{
    Monitored("FF_AVI.AviSndLoad_", [&] {
        bytes = units = 0;
        auto *af = static_cast<AviFile *>(context);
        if (af->sl.RawRead >= af->sl.RawTotal) return;
        // Four seconds of sound, but at least one block: at 176400 bytes per second that is 705600
        // bytes.
        int64_t size = std::clamp<int64_t>(int64_t{4} * af->sl.InFormat->nAvgBytesPerSec, af->sl.InFormat->nBlockAlign,
                                           MaxReadBytes);
        // A piece larger than that (sound stored in big chunks) is read whole.
        int32_t one = 0, oneSamples = 0;
        AVIStreamRead(af->AudioStream, static_cast<int32_t>(af->sl.RawRead), 1, nullptr, 0, &one, &oneSamples);
        size = std::max<int64_t>(size, one);
        MemAlloc(buffer, size, locSndBuffer, "FF_AVI.AviSndLoad_.temp_buf");
        int32_t b = 0, s = 0;
        const HRESULT r = AVIStreamRead(af->AudioStream, static_cast<int32_t>(af->sl.RawRead), AVISTREAMREAD_CONVENIENT,
                                        buffer, static_cast<int32_t>(size), &b, &s);
        if (r != AVIERR_OK) Services(r, locSndRead);
        bytes = b;
        units = s;
    });
}

// Loads count frames from start into snd. Reading on without a gap needs flag 1 and a start equal
// to SndPos; otherwise it seeks, which discards the converter and the buffered data.
void AviSndLoad(AviFile *af, SndBuf *snd, int32_t start, int32_t flags, int32_t count)
{
    Monitored("FF_AVI.AviSndLoad", [&] {
        if (!snd) ErrRaise(AviErr::ReadAudio, locSndNil);
        if (!af || af->Writing) ErrRaise(AviErr::ReadAudio, locSndEnd);
        if (!(flags & 1) || start != af->SndPos) AviSndSeek(af, start);
        snd->Samples = 0;
        // End alone is not enough to stop, since converted data may still wait between ReadPos and
        // FillSize.
        if ((af->sl.End && af->sl.FillSize - af->sl.ReadPos <= 0) || !af->AudioStream)
            ErrRaise(AviErr::ReadAudio, locSndEnd);
        try {
            // Opened here once after opening or seeking, so that consecutive loads share one
            // converter and its state.
            if (af->ConvPending) {
                WaveConvertInit(af->Conv, af->sl.InFormat, &af->sl.OutFormat);
                af->ConvPending = false;
                af->ConvOpen = true;
            }
            SndLoad(af, af->Conv, af->sl, &AviSndLoad_, count, snd);
        } catch (...) {
            ForgetReleased(af);
            throw;
        }
        // Advances by what was delivered, which may be less than count, so that the next call can
        // tell whether it continues from here.
        af->SndPos += snd->Samples;
    });
}

// Starts a file for writing, replacing one of the same name. No stream exists yet: the first
// AviImgSave and AviSndSave create theirs from the data they receive.
void AviCreate(AviFile *af, const std::string &name, int32_t interleave, double frameRate)
{
    Monitored("FF_AVI.AviCreate", [&] {
        if (!af) ErrRaise(AviErr::Create, locCreate);
        *af = AviFile{};
        StartServices();
        FDelete(name);
        HRESULT r = AVIFileOpen(&af->File, name.c_str(), OF_CREATE | OF_WRITE, nullptr);
        if (r != AVIERR_OK) {
            ErrWarn(ecAviSystem, r, locCreate);
            const CLSID handler = CLSID_AVIFile;
            r = AVIFileOpen(&af->File, name.c_str(), OF_CREATE | OF_WRITE, &handler);
            if (r != AVIERR_OK) {
                af->File = nullptr;
                Services(r, locCreateAgain);
            }
        }
        af->FrameRate = frameRate;
        af->Interleave = interleave;
        af->Writing = true;
        AVIFileSetInterleave_(af->File, interleave);
        // Copies the compressor chosen at this moment. StartVideo makes this copy current again,
        // so a choice made for another file in between does not affect this one.
        AviCodecGetCurrent(af->Compressor);
        ++gAvi.open;
    });
}

// Writes one image as the next frame. The first image creates the video stream and fixes size and
// depth; later ones are resized and converted to those. Any error marks the file as failed, which
// makes further saves raise an error and AviClose skip the completing step.
void AviImgSave(AviFile *af, Qimg *img)
{
    Monitored("FF_AVI.AviImgSave", [&] {
        if (!af || !af->Writing || !af->File) ErrRaise(AviErr::Write, locSaveNil);
        if (!img) ErrRaise(ImgErr::InitFunction, locSaveNil);
        // A file whose writing failed stays failed.
        if (af->Failed) ErrRaise(AviErr::Write, locSaveFailed);
        try {
            FFInitRec ffi{};
            FFInit(AviFormat, ffi, img, 1);
            Qimg *src = ffi.img;
            if (!af->VideoStream) StartVideo(af, src);
            // The image at the file's size and depth.
            Qimg temp{};
            if (src->Width != af->Width || src->Height != af->Height) {
                ImgResize(src, &temp, af->Width, af->Height);
                src = &temp;
            }
            // When size and depth both differ, this step takes the resized temp as source and as
            // destination.
            if (src->Bpp != af->BitsPP) {
                ImgConvBpp(src, &temp, af->BitsPP);
                src = &temp;
            }
            // Palette-based frames with colours of their own change the file's palette.
            if (af->BitsPP == 8 && AVIChk4FullFrames_(af->Compressor.fccHandler) &&
                std::memcmp(af->LastPalette, src->Palette, sizeof af->LastPalette) != 0) {
                // The new colours are set on the raw stream before the frame that uses them is
                // written. With a compressor, the palette given by the first image stays.
                uint8_t format[AviVideoFormatBytes];
                FillBitmapInfo_(format, af->Width, af->Height, src->Palette, 8);
                const HRESULT r = AVIStreamSetFormat(af->RawVideoStream, 0, format, AviVideoFormatBytes);
                if (r != AVIERR_OK) Services(r, locSavePalette);
                std::memcpy(af->LastPalette, src->Palette, sizeof af->LastPalette);
            }
            const int64_t row = int64_t{af->Width} * af->BytesPP;
            const int64_t padded = (row + 3) / 4 * 4;
            const int64_t imageBytes = padded * af->Height;
            uint8_t *out = af->imgFlipped;
            for (int32_t y = 0; y < af->Height; ++y) {
                // Image row 0 goes to the last row of the buffer, as the bitmap runs bottom-up.
                // The padding is cleared, because the buffer still holds the previous frame.
                uint8_t *dst = out + padded * (af->Height - 1 - y);
                std::memcpy(dst, src->Data + row * y, static_cast<size_t>(row));
                std::memset(dst + row, 0, static_cast<size_t>(padded - row));
            }
            const HRESULT r = AVIStreamWrite(af->VideoStream, af->CurFrame, 1, out, static_cast<int32_t>(imageBytes), 0,
                                             nullptr, nullptr);
            if (r != AVIERR_OK) Services(r, locSaveWrite);
            ++af->CurFrame;
            ImgFree(&temp);
            FFDone(ffi);
        } catch (...) {
            af->Failed = true;
            ForgetReleased(af);
            throw;
        }
        // The compressor that could not be used is named last, where the caller sees it.
        if (af->CurFrame == 1 && af->Fallback.Category != 0)
            ErrWarn(af->Fallback.Category, af->Fallback.Detail, locSaveFormat);
    });
}

// Appends sound. An empty buffer is accepted without effect, even before the record is checked.
// The first buffer with data creates the stream and sets its format; later ones in another format
// are converted.
void AviSndSave(AviFile *af, SndBuf *snd)
{
    Monitored("FF_AVI.AviSndSave", [&] {
        if (!snd || !snd->SndData || snd->Samples <= 0) return;
        if (!af || !af->Writing || !af->File) ErrRaise(AviErr::WriteAudio, locSndSaveStream);
        if (af->Failed) ErrRaise(AviErr::WriteAudio, locSndSaveFailed);
        try {
            if (!af->AudioStream) {
                RixWaveFormat f = snd->Format;
                // These three become the stream's scale and rate or a divisor in ExtraBytesOf, so
                // zeros are refused before a stream is created.
                if (f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0 || f.nChannels == 0)
                    ErrRaise(AudErr::InvalidFormat, locSndSaveInvalid);
                uint8_t extra[32];
                const int32_t extraBytes = f.wFormatTag == WAVE_FORMAT_PCM ? 0 : ExtraBytesOf(f, extra);
                f.cbSize = static_cast<uint16_t>(extraBytes);
                AVISTREAMINFO &ai = af->AudioInfo;
                ai = AVISTREAMINFO{};
                ai.fccType = streamtypeAUDIO;
                // Rate divided by scale gives units per second: 176400 / 4 = 44100 for 16-bit
                // stereo.
                ai.dwScale = f.nBlockAlign;
                ai.dwRate = f.nAvgBytesPerSec;
                ai.dwSampleSize = f.nBlockAlign;
                HRESULT r = AVIFileCreateStream(af->File, &af->AudioStream, &ai);
                if (r != AVIERR_OK) Services(r, locSndSaveStream);
                const int32_t size = SndFormatBytes + extraBytes;
                // InFormat is the stored format when reading and the written one here; the
                // comparison and conversion of later buffers depend on it.
                MemAlloc(af->sl.InFormat, std::max<int64_t>(size, sizeof(RixWaveFormat)), locSndSaveInFormat,
                         "FF_AVI.AviSndSave.af.sl.InFormat");
                af->sl.InFormatSize = size;
                uint8_t stored[SndFormatBytes + 32];
                ByteWriter w(stored, sizeof stored, {ecAudio, 4, locSndSaveInFormat});
                SndPutFormat(w, f);
                w.Bytes(extra, extraBytes);
                std::memcpy(af->sl.InFormat, stored, static_cast<size_t>(size));
                r = AVIStreamSetFormat(af->AudioStream, 0, stored, size);
                if (r != AVIERR_OK) Services(r, locSndSaveFormat);
            }
            SndBuf temp{};
            const SndBuf *from = snd;
            if (SndFormatDiffers(&snd->Format, af->sl.InFormat)) {
                SndConvert(snd, &temp, af->sl.InFormat);
                from = &temp;
            }
            const int64_t bytes = static_cast<int64_t>(from->Samples) * af->sl.InFormat->nBlockAlign;
            // The size follows from the sample count, so it is checked against the memory really
            // held by the buffer and against the 32-bit length of the write call.
            if (bytes > from->AllocSize || bytes > INT32_MAX) ErrRaise(AudErr::General, locSndSaveBuffer);
            int32_t written = 0;
            const HRESULT r =
                AVIStreamWrite(af->AudioStream, static_cast<int32_t>(af->sl.RawRead), from->Samples, from->SndData,
                               static_cast<int32_t>(bytes), AVIIF_KEYFRAME, &written, nullptr);
            if (r != AVIERR_OK) Services(r, locSndSaveWrite);
            // While writing, RawRead is the position of the next write. It moves by what the
            // services report as written, and SndPos follows it for callers asking for the
            // position.
            af->sl.RawRead += written;
            af->SndPos = af->sl.RawRead;
            SndFree(&temp);
        } catch (...) {
            af->Failed = true;
            ForgetReleased(af);
            throw;
        }
    });
}

// Completes a file being written, then releases converter, service objects and memory and empties
// the record. A second call finds neither File nor Reader and returns.
void AviClose(AviFile *af)
{
    Monitored("FF_AVI.AviClose", [&] {
        if (!af || gAvi.open <= 0) return;
        if (!af->File && !af->Reader) return;
        HRESULT r = AVIERR_OK;
        // A file being written is completed first, so that a failure to do so
        // is reported.
        if (af->Writing && af->File && !af->Failed) r = AVIFileEndWrite_(af->File);
        if (af->ConvOpen) {
            af->ConvOpen = false;
            WaveConvertRelease_(af->Conv);
        }
        ReleaseServices(af);
        FreeBlocks(af);
        --gAvi.open;
        *af = AviFile{};
        // Raised last, when everything is released and the record is empty, so a failed completion
        // leaves nothing to clean up.
        if (r != AVIERR_OK) Services(r, locClose);
    });
}

// Appends an entry of fixed length to the block that StartVideo writes with the first image. An
// empty value or a key with a zero byte is ignored. A repeated key adds a second entry, and
// AviGetCustomInfo returns the first match.
void AviSetCustomInfo(AviFile *af, int32_t key, const std::string &value)
{
    Monitored("FF_AVI.AviSetCustomInfo", [&] {
        if (!af || value.empty()) return;
        for (int i = 0; i < 4; ++i)
            if (((static_cast<uint32_t>(key) >> (8 * i)) & 0xFF) == 0) return;
        const int32_t total = af->customInfo.total;
        try {
            MemAlloc(af->customInfo.buffer, int64_t{total} + 4 + AviCustomEntryBytes, locCustomBuffer,
                     "FF_AVI.AviSetCustomInfo.af.customInfo.buffer");
        } catch (...) {
            ForgetReleased(af);
            if (!af->customInfo.buffer) af->customInfo.total = 0;
            throw;
        }
        // The first 4 bytes are reserved for the list type, which AviWriteCustomInfo fills in, so
        // entry k starts at 4 + k * AviCustomEntryBytes.
        uint8_t *entry = af->customInfo.buffer + 4 + total;
        std::memset(entry, 0, AviCustomEntryBytes);
        ByteWriter w(entry, AviCustomEntryBytes, {ecAvi, 2, locCustomBuffer});
        w.u32le(static_cast<uint32_t>(key));
        w.u32le(AviCustomTextBytes);
        // Longer text is cut to one byte less than the field, so the cleared area always leaves a
        // closing zero.
        w.Bytes(value.data(), static_cast<int64_t>(std::min<size_t>(value.size(), AviCustomTextBytes - 1)));
        // Updated last: until then an error leaves the count at the entries that are complete.
        af->customInfo.total = total + AviCustomEntryBytes;
    });
}

void AviWriteCustomInfo(AviFile *af)
{
    Monitored("FF_AVI.AviWriteCustomInfo", [&] {
        if (!af || af->customInfo.total <= 0 || !af->customInfo.buffer) return;
        std::memcpy(af->customInfo.buffer, "INFO", 4);
        // total counts the entries alone, so the 4 bytes of the list type are added.
        const HRESULT r = AVIFileWriteData(af->File, FOURCC_LIST, af->customInfo.buffer, af->customInfo.total + 4);
        if (r != AVIERR_OK) Services(r, locCustomWrite);
    });
}

// Looks up one entry of the information list of an open file. value is emptied first and stays
// empty if the file has no list, the key is missing or the reader is in use.
void AviGetCustomInfo(AviFile *af, int32_t key, std::string &value)
{
    Monitored("FF_AVI.AviGetCustomInfo", [&] {
        value.clear();
        if (!af || af->ReaderFlag || !af->File) return;
        int32_t size = 0;
        HRESULT r = AVIFileReadData(af->File, FOURCC_LIST, nullptr, &size);
        // A file without extra lists has no custom information.
        if (r == AVIERR_NODATA || (r == AVIERR_OK && size < 4)) return;
        if (r != AVIERR_OK) Services(r, locCustomRead);
        uint8_t *buffer = nullptr;
        MemAlloc(buffer, size, locCustomReadBuffer, "FF_AVI.AviGetCustomInfo.buffer");
        std::memcpy(buffer, "INFO", 4);
        int32_t n = size;
        r = AVIFileReadData(af->File, FOURCC_LIST, buffer, &n);
        if (r == AVIERR_NODATA)
            n = 0;
        else if (r != AVIERR_OK)
            Services(r, locCustomRead);
        // Entries from offset 4: identifier, size, data (padded to even).
        int64_t at = 4;
        // The loop needs the 8 bytes of identifier and size to lie inside the data.
        while (at + 8 <= n) {
            const uint32_t id = U32(buffer + at);
            const int64_t sz = U32(buffer + at + 4);
            // A stated size may exceed what is left. The text is limited to the bytes present,
            // then to AviCustomTextBytes, and ends at the first zero.
            const int64_t have = std::min<int64_t>(sz, n - at - 8);
            if (id == static_cast<uint32_t>(key)) {
                const char *text = reinterpret_cast<const char *>(buffer + at + 8);
                const int64_t most = std::min<int64_t>(have, AviCustomTextBytes);
                value.assign(text, strnlen(text, static_cast<size_t>(most)));
                break;
            }
            // An entry of 5 bytes at offset 4 is followed by one at 4 + 8 + 5 + 1 = 18. The 64-bit
            // offset cannot wrap with a size near 4 GiB.
            at += 8 + sz + (sz & 1);
        }
        MemFreeP(buffer);
    });
}

// Opens the file into a temporary record, copies its details to info and closes it again.
void AviInfo(const std::string &name, FmtInfo &info)
{
    Monitored("FF_AVI.AviInfo", [&] {
        AviFile af{};
        AviOpen(&af, name);
        info.FileSize = af.FileSize;
        info.Extra = af.MaxBytesPerSec;
        // A depth of zero means that no video was found or understood, and the video fields of
        // info are left as they were.
        if (af.BitsPP != 0) {
            info.Width = af.Width;
            info.Height = af.Height;
            info.BitsPerPixel = af.BitsPP;
            info.BytesPerPixel = (af.BitsPP + 7) / 8;
            info.FrameCount = af.Frames;
            info.FrameRate = af.FrameRate;
            // The stream's handler names the compression, else the format does.
            int32_t code = static_cast<int32_t>(af.VideoInfo.fccHandler);
            if (code == 0) {
                BITMAPINFO bi{};
                code = af.videoFormat && BIParse(af.videoFormat, af.VideoFormatSize, bi)
                           ? static_cast<int32_t>(bi.bmiHeader.biCompression)
                           : -1;
            }
            FFSetText(info.VideoCodec, AVIGetVideoName(code));
            info.HasVideo = FFFlag(af.Frames > 0);
            info.VideoReadable = FFFlag(af.Frames > 0 && (af.VideoStream || af.Reader));
        }
        if (af.sl.InFormat) {
            std::memcpy(&info.WaveFmt, af.sl.InFormat, sizeof(RixWaveFormat));
            info.WavePCM = af.sl.OutFormat;
            info.SampleCount = static_cast<int32_t>(std::min<int64_t>(af.PcmTotal, INT32_MAX));
            FFSetText(info.AudioCodec, AVIGetAudioName(af.sl.InFormat->wFormatTag));
            // Present and readable are separate answers: sound that was ignored keeps its format
            // and count but has no AudioStream.
            info.HasAudio = FFFlag(info.SampleCount > 0);
            info.AudioReadable = FFFlag(info.SampleCount > 0 && af.AudioStream);
        }
        AviClose(&af);
    });
}

namespace {

AviFile *Rec(void *rec)
{
    return static_cast<AviFile *>(rec);
}
const AviFile *Rec(const void *rec)
{
    return static_cast<const AviFile *>(rec);
}

}  // namespace

// The entries are matched to the fields of MovieModule by position, so their order must follow
// that type. The callbacks cast the untyped record back to AviFile; the creating one also swaps
// rate and interleave for AviCreate, and the frame count is CurFrame while a file is being
// written.
const MovieModule AviMovieModule = {
    fidAVI,
    sizeof(AviFile),
    "DadOrov.MviOpen.mf.AVI",
    "DadOrov.MviCreate.mf.AVI",
    [](const std::string &name, FmtInfo &info) { AviInfo(name, info); },
    [](void *rec, const std::string &name, int32_t) { AviOpen(Rec(rec), name); },
    [](void *rec, Qimg *img, int32_t frame, int32_t mode) { AviImgLoad(Rec(rec), img, frame, mode); },
    [](void *rec, SndBuf *snd, int32_t start, int32_t mode, int32_t count) {
        AviSndLoad(Rec(rec), snd, start, mode, count);
    },
    [](void *rec, const std::string &name, double rate, int32_t interleave, int32_t) {
        AviCreate(Rec(rec), name, interleave, rate);
    },
    [](void *rec, Qimg *img) { AviImgSave(Rec(rec), img); },
    [](void *rec, SndBuf *snd) { AviSndSave(Rec(rec), snd); },
    [](void *rec, int32_t key, const std::string &value) { AviSetCustomInfo(Rec(rec), key, value); },
    [](void *rec) { AviClose(Rec(rec)); },
    [](const void *rec) -> int32_t { return Rec(rec)->Writing ? Rec(rec)->CurFrame : Rec(rec)->Frames; },
    [](const void *rec) -> int32_t { return Rec(rec)->CurFrame; },
    [](const void *rec) -> int32_t { return static_cast<int32_t>(std::min<int64_t>(Rec(rec)->SndPos, INT32_MAX)); },
    [](const void *rec) { return Rec(rec)->Writing; },
};

}  // namespace rix
