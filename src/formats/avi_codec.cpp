/*
 * Keeps the process-wide list of video compressors, the compressor in force and the compression
 * options built from it. AviCodecsInit asks the installed drivers and adds an uncompressed entry;
 * AviCodecList builds that list on demand and marks what can be used for a given frame.
 * AviCodecFill turns a code into a record, AviCodecSetCurrent puts a record in force, and AviSetVC
 * tests it against the frame format, falling back to other compressors, before AviMakeCmpsOptions_
 * builds what AviCompressOptions returns. The options are therefore only meaningful after AviSetVC
 * or AviMakeCmpsOptions_ has run. Driver handles are opened for a single query or exchange and
 * closed again, so settings live in the records and not in a driver.
 */
#include "formats/avi_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/error.h"
#include "core/trace.h"
#include "formats/avi.h"
#include "formats/format.h"

namespace rix {

using namespace platform;

namespace {

// Places reported with an error: locSetVC when the compressor in force refuses the format,
// locFallback for what AviSetVC reports after trying its substitutes.
enum : int32_t { locSetVC = 1, locFallback = 2 };

constexpr int32_t FccCinepak = static_cast<int32_t>(mmioFOURCC('c', 'v', 'i', 'd'));
constexpr int32_t FccDib = static_cast<int32_t>(mmioFOURCC('D', 'I', 'B', ' '));
// AviCodecsInit stores no state for this code, so AviMakeCmpsOptions_ asks the driver for it
// instead.
constexpr int32_t FccAp41 = static_cast<int32_t>(mmioFOURCC('A', 'P', '4', '1'));
// The depths tried, in this order.
constexpr int32_t Depths[3] = {24, 16, 8};
// Frame size used to find out whether a driver encodes at all; a driver that refuses it at every
// depth is listed as no encoder.
constexpr int32_t ProbeWidth = 320, ProbeHeight = 240;

// Process-wide state of the compressors: the list, the compressor in force
// and the compression options built from it.  Records are plain data, so
// the list lives here rather than in tracked blocks that a failing routine
// could release under it.
struct AviCodecState {
    // A zeroed record follows the entries. With the maximum of AviCodecsMax - 2 drivers, the
    // uncompressed entry is at index AviCodecsMax - 2 and the zeroed record at AviCodecsMax - 1.
    std::array<AviCodecRec, AviCodecsMax + 1> list{};
    int32_t count = 0;
    bool built = false;
    AviCodecRec current{};
    bool currentFilled = false;
    // Cached answer of AVIChk4FullFrames_ for current.fccHandler; it must be renewed whenever that
    // code changes.
    bool fullFrames = false;
    AVICOMPRESSOPTIONS options{};
    // options.lpParms points into this block, so it has to live as long as the options do.
    uint8_t parms[AviCodecStateMax]{};
};
AviCodecState gCodecs;

// Copies at most max characters and stops earlier at a zero or when dst is full. Characters
// outside ASCII become '?'. The result is terminated in each case, which needs n to be at least 1.
void Narrow(char *dst, size_t n, const char16_t *src, size_t max)
{
    size_t i = 0;
    for (; i + 1 < n && i < max && src[i]; ++i) dst[i] = static_cast<char>(src[i] < 0x80 ? src[i] : '?');
    dst[i] = 0;
}

// Text that does not fit is cut; n must be at least 1, since n - 1 is unsigned.
void SetText(char *dst, size_t n, const char *src)
{
    const size_t len = std::min(std::strlen(src), n - 1);
    std::memcpy(dst, src, len);
    dst[len] = 0;
}

// Both codes go through FccUpper first, so 'cvid' and 'CVID' count as the same compressor.
bool SameCode(int32_t a, int32_t b)
{
    return FccUpper(static_cast<FOURCC>(a)) == FccUpper(static_cast<FOURCC>(b));
}

// The compressor in force, filled with Cinepak at 24 bits at first use.
AviCodecRec &Current()
{
    if (!gCodecs.currentFilled) {
        gCodecs.currentFilled = true;
        // The fill may choose another depth, or keep the zero of an empty record, so the depth is
        // set after it.
        AviCodecFill(gCodecs.current, FccCinepak);
        gCodecs.current.bpp = 24;
        gCodecs.fullFrames = AVIChk4FullFrames_(FccCinepak);
    }
    return gCodecs.current;
}

// Depth 15 is described as 16 bits, the way bitmap headers store it. Only the first
// BitmapHeaderBytes are parsed and no palette is passed, so an 8-bit header carries no colours.
BITMAPINFO HeaderFor(int32_t width, int32_t height, int32_t bpp)
{
    uint8_t bytes[AviVideoFormatBytes];
    FillBitmapInfo_(bytes, width, height, nullptr, bpp == 15 ? 16 : bpp);
    BITMAPINFO bi{};
    BIParse(bytes, BitmapHeaderBytes, bi);
    return bi;
}

// The driver's result is not looked at: 0 comes back when it cannot be opened or leaves the value
// alone.
uint32_t QueryValue(int32_t fcc, uint32_t message)
{
    uint32_t value = 0;
    ICOpenAndSendMessage_(fcc, message, reinterpret_cast<intptr_t>(&value), sizeof value);
    return value;
}

// Settings given as NoValue are not set.
bool Given(int32_t v)
{
    return v != NoValue;
}

}  // namespace

// Each call works on a fresh driver instance, so a state set by one call is not there for the
// next. A driver that cannot be opened gives ICERR_BADHANDLE, which is negative and so cannot be
// mistaken for a size.
LRESULT ICOpenAndSendMessage_(int32_t fcc, uint32_t message, intptr_t p1, intptr_t p2)
{
    HIC h = ICOpen(ICTYPE_VIDEO, static_cast<FOURCC>(fcc), ICMODE_QUERY);
    if (!h) return ICERR_BADHANDLE;
    const LRESULT r = ICSendMessage(h, message, p1, p2);
    ICClose(h);
    return r;
}

// Without a buffer the driver answers with the bytes its state needs; errors are negative and
// become 0.
int32_t ICGetStateSize_(int32_t fcc)
{
    const LRESULT r = ICOpenAndSendMessage_(fcc, ICM_GETSTATE, 0, 0);
    return r > 0 ? static_cast<int32_t>(std::min<LRESULT>(r, INT32_MAX)) : 0;
}

void ICGetState_(int32_t fcc, void *buffer, int32_t size)
{
    ICOpenAndSendMessage_(fcc, ICM_GETSTATE, reinterpret_cast<intptr_t>(buffer), size);
}

// With out null the driver returns the size of its output format instead of filling it;
// AviCodecCheck_ uses both forms.
LRESULT ICCompressGetFormat_(HIC driver, const BITMAPINFO *in, BITMAPINFO *out)
{
    return ICSendMessage(driver, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(in),
                         reinterpret_cast<intptr_t>(out));
}

// Uncompressed codes need no driver and are accepted at once. For the others no output format is
// given, so the question is whether the driver can compress this input to any format of its own.
bool AviCodecCanEncode_(int32_t fcc, const BITMAPINFO &header)
{
    if (AVIChk4FullFrames_(fcc)) return true;
    return ICOpenAndSendMessage_(fcc, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&header), 0) == ICERR_OK;
}

bool AviCodecCanEncodeEx_(int32_t fcc, int32_t width, int32_t height, int32_t bpp)
{
    return AviCodecCanEncode_(fcc, HeaderFor(width, height, bpp));
}

// Yes is stored as -1 and no as 0; the first accepted depth settles it.
void AviCodecIsEncoder_(int32_t fcc, int32_t &out)
{
    out = 0;
    for (const int32_t d : Depths)
        if (AviCodecCanEncodeEx_(fcc, ProbeWidth, ProbeHeight, d)) {
            out = -1;
            return;
        }
}

// Finds the frame format the compressor would produce. The outputs are written only when true is
// returned, and their order is bits, height, width.
bool AviCodecCheck_(int32_t fcc, int32_t width, int32_t height, int32_t &outBits, int32_t &outHeight, int32_t &outWidth,
                    int32_t bpp)
{
    TraceScope scope("FF_AVI.AviCodecCheck_");
    if (AVIChk4FullFrames_(fcc)) {
        outWidth = width;
        outHeight = height;
        outBits = bpp;
        return true;
    }
    const BITMAPINFO in = HeaderFor(width, height, bpp);
    HIC h = ICOpen(ICTYPE_VIDEO, static_cast<FOURCC>(fcc), ICMODE_QUERY);
    if (!h) return false;
    bool ok = false;
    // The size is asked first: an answer shorter than a bitmap header, or an error, means there is
    // no usable output format.
    if (ICCompressGetFormat_(h, &in, nullptr) >= BitmapHeaderBytes) {
        BITMAPINFO out{};
        if (ICCompressGetFormat_(h, &in, &out) == ICERR_OK && out.bmiHeader.biWidth > 0 && out.bmiHeader.biHeight > 0 &&
            out.bmiHeader.biBitCount > 0) {
            outWidth = out.bmiHeader.biWidth;
            outHeight = out.bmiHeader.biHeight;
            // 16 bits are reported as 15, the form in which the movie code names that depth.
            outBits = out.bmiHeader.biBitCount == 16 ? 15 : out.bmiHeader.biBitCount;
            ok = true;
        }
    }
    ICClose(h);
    return ok;
}

// Empties the list only; the compressor in force and the options built from it stay as they are.
void AviCodecsRecFree()
{
    gCodecs.list.fill(AviCodecRec{});
    gCodecs.count = 0;
    gCodecs.built = false;
}

void AviCodecsInit()
{
    TraceScope scope("FF_AVI.AviCodecsInit");
    AviCodecsRecFree();
    int32_t count = 0;
    // i walks the installed drivers while count numbers the records kept. A driver that cannot be
    // opened or gives no information is passed over without leaving a gap. The bound keeps room
    // for the uncompressed entry and the closing zeroed record.
    for (uint32_t i = 0; count < AviCodecsMax - 2; ++i) {
        ICINFO info{};
        if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
        HIC h = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
        if (!h) continue;
        ICINFO details{};
        if (ICGetInfo(h, &details, sizeof details) == 0) {
            ICClose(h);
            continue;
        }
        AviCodecRec &r = gCodecs.list[static_cast<size_t>(count)];
        r = AviCodecRec{};
        r.number = count + 1;
        r.fccHandler = static_cast<int32_t>(info.fccHandler);
        Narrow(r.name, sizeof r.name, details.szName, 16);
        Narrow(r.description, sizeof r.description, details.szDescription, 128);
        // With the query flag the driver only tells whether it has the dialog, and shows nothing.
        r.canAbout = FFFlag(ICSendMessage(h, ICM_ABOUT, -1, ICMF_ABOUT_QUERY) == ICERR_OK);
        r.canConfigure = FFFlag(ICSendMessage(h, ICM_CONFIGURE, -1, ICMF_CONFIGURE_QUERY) == ICERR_OK);
        r.qualityFlag = FFFlag(details.dwFlags & VIDCF_QUALITY);
        r.keyFrameFlag = FFFlag(details.dwFlags & VIDCF_TEMPORAL);
        // A driver that offers quality but no crunching to a size is also marked as taking a data
        // rate.
        r.dataRateFlag = FFFlag(details.dwFlags & (VIDCF_CRUNCH | VIDCF_QUALITY));
        uint32_t value = 0;
        if (ICSendMessage(h, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<intptr_t>(&value), sizeof value) == ICERR_OK)
            r.keyFrameRate = static_cast<int32_t>(value);
        value = 0;
        // Drivers count quality from 0 to 10000, records from 0 to 100: 7500 becomes 75.
        if (ICSendMessage(h, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&value), sizeof value) == ICERR_OK)
            r.quality = static_cast<int32_t>(value / 100);
        const LRESULT state = ICSendMessage(h, ICM_GETSTATE, 0, 0);
        // A state larger than a record carries stays the driver's default.
        r.stateSize = state > 0 && state <= AviCodecStateMax && !SameCode(r.fccHandler, FccAp41)
                          ? static_cast<int32_t>(state)
                          : 0;
        if (r.stateSize > 0) ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(r.cLpParms), r.stateSize);
        ICClose(h);
        // The encoder and depth tests open the driver themselves, so this handle is closed before
        // them.
        AviCodecIsEncoder_(r.fccHandler, r.encoder);
        // 24 stays when no depth is accepted. Otherwise the first accepted of 24, 16 and 8 is
        // taken, so a driver that accepts only 16 and 8 gets 16.
        r.bpp = 24;
        for (const int32_t d : Depths)
            if (AviCodecCanEncodeEx_(r.fccHandler, ProbeWidth, ProbeHeight, d)) {
                r.bpp = d;
                break;
            }
        ++count;
    }
    // The uncompressed entry comes last and is added even when no driver was found, so a built
    // list is never empty.
    AviCodecRec &u = gCodecs.list[static_cast<size_t>(count)];
    u = AviCodecRec{};
    u.number = count + 1;
    u.fccHandler = FccDib;
    SetText(u.name, sizeof u.name, "Uncompressed");
    SetText(u.description, sizeof u.description, "Full Frames, Uncompressed");
    u.keyFrameRate = 1;
    u.encoder = -1;
    u.bpp = 24;
    gCodecs.list[static_cast<size_t>(count) + 1] = AviCodecRec{};
    gCodecs.count = count + 1;
    gCodecs.built = true;
}

// Returns the count and, if asked, a pointer to the shared list itself, whose contents change with
// the next AviCodecsInit or AviCodecsRecFree. Without a full frame format the usable and output
// fields keep what an earlier call put there.
int32_t AviCodecList(const AviCodecRec **list, int32_t width, int32_t height, int32_t bpp)
{
    TraceScope scope("FF_AVI.AviCodecList");
    if (!gCodecs.built) AviCodecsInit();
    if (width > 0 && height > 0 && bpp > 0) {
        for (int32_t i = 0; i < gCodecs.count; ++i) {
            AviCodecRec &r = gCodecs.list[static_cast<size_t>(i)];
            int32_t ob = 0, oh = 0, ow = 0;
            // Entries that are no encoders are not asked again; their output fields become 0.
            r.usable = FFFlag(r.encoder && AviCodecCheck_(r.fccHandler, width, height, ob, oh, ow, bpp));
            r.outBits = r.usable ? ob : 0;
            r.outHeight = r.usable ? oh : 0;
            r.outWidth = r.usable ? ow : 0;
        }
    }
    if (list) *list = gCodecs.list.data();
    return gCodecs.count;
}

// Gives the index in the list, or -1. It does not build the list, so before AviCodecsInit every
// code counts as unknown.
int32_t AviCodecFind(int32_t fcc)
{
    if (!gCodecs.built) return -1;
    for (int32_t i = 0; i < gCodecs.count; ++i)
        if (SameCode(gCodecs.list[static_cast<size_t>(i)].fccHandler, fcc)) return i;
    return -1;
}

// Makes a record for a code, copied from the list if it is there, otherwise asked of the driver.
// The copy includes settings stored by AviCodecSetKeyRate, AviCodecSetQuality and
// AviCodecSetDataRate. The record's former contents are lost, except that an unlisted code keeps
// its depth when no probe succeeds.
void AviCodecFill(AviCodecRec &rec, int32_t fcc)
{
    TraceScope scope("FF_AVI.AviCodecFill");
    const int32_t i = AviCodecFind(fcc);
    const int32_t bits = rec.bpp;
    if (i >= 0) {
        rec = gCodecs.list[static_cast<size_t>(i)];
    } else {
        rec = AviCodecRec{};
        rec.fccHandler = fcc;
        rec.bpp = bits;
        if (AVIChk4FullFrames_(fcc)) {
            SetText(rec.name, sizeof rec.name, "Uncompressed");
            SetText(rec.description, sizeof rec.description, "Full Frames, Uncompressed");
            rec.keyFrameRate = 1;
            rec.encoder = -1;
        } else if (HIC h = ICOpen(ICTYPE_VIDEO, static_cast<FOURCC>(fcc), ICMODE_QUERY)) {
            ICINFO details{};
            if (ICGetInfo(h, &details, sizeof details) > 0) {
                Narrow(rec.name, sizeof rec.name, details.szName, 16);
                Narrow(rec.description, sizeof rec.description, details.szDescription, 128);
                rec.qualityFlag = FFFlag(details.dwFlags & VIDCF_QUALITY);
                rec.keyFrameFlag = FFFlag(details.dwFlags & VIDCF_TEMPORAL);
                rec.dataRateFlag = FFFlag(details.dwFlags & (VIDCF_CRUNCH | VIDCF_QUALITY));
            }
            uint32_t value = 0;
            if (ICSendMessage(h, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<intptr_t>(&value), sizeof value) ==
                ICERR_OK)
                rec.keyFrameRate = static_cast<int32_t>(value);
            value = 0;
            if (ICSendMessage(h, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&value), sizeof value) == ICERR_OK)
                rec.quality = static_cast<int32_t>(value / 100);
            ICClose(h);
        }
    }
    // Uncompressed codes accept the first depth tried, so they end up at 24 here; AviSetVC_ later
    // gives them the depth of the frame.
    for (const int32_t d : Depths)
        if (AviCodecCanEncodeEx_(fcc, ProbeWidth, ProbeHeight, d)) {
            rec.bpp = d;
            // An unlisted driver is known to encode only through this test; listed entries already
            // carry the answer.
            if (i < 0 && !AVIChk4FullFrames_(fcc)) rec.encoder = -1;
            break;
        }
}

void AviCodecSetCurrent(const AviCodecRec &rec)
{
    TraceScope scope("FF_AVI.AviCodecSetCurrent");
    AviCodecRec r = rec;
    // What the list knows of the driver is refreshed; the settings are the record's.
    const int32_t i = AviCodecFind(rec.fccHandler);
    if (i >= 0) {
        const AviCodecRec &e = gCodecs.list[static_cast<size_t>(i)];
        r.number = e.number;
        std::memcpy(r.name, e.name, sizeof r.name);
        std::memcpy(r.description, e.description, sizeof r.description);
        r.canAbout = e.canAbout;
        r.canConfigure = e.canConfigure;
        r.qualityFlag = e.qualityFlag;
        r.keyFrameFlag = e.keyFrameFlag;
        r.dataRateFlag = e.dataRateFlag;
        r.encoder = e.encoder;
    }
    // Marks the first-use fill as done. Without this call a later Current() would replace the
    // record stored below with Cinepak.
    Current();
    gCodecs.current = r;
    gCodecs.fullFrames = AVIChk4FullFrames_(r.fccHandler);
}

void AviCodecGetCurrent(AviCodecRec &rec)
{
    rec = Current();
}

namespace {

// Null when the code is not listed or the list has not been built.
AviCodecRec *ListEntryOf(const AviCodecRec &rec)
{
    const int32_t i = AviCodecFind(rec.fccHandler);
    return i >= 0 ? &gCodecs.list[static_cast<size_t>(i)] : nullptr;
}

}  // namespace

// Like the two setters below, this stores the value in the record and in its list entry, so that a
// later AviCodecFill brings it back. A record in force is a separate copy and changes only if it
// is passed here or set again.
void AviCodecSetKeyRate(AviCodecRec &rec, int32_t frames)
{
    if (!Given(frames)) return;
    rec.keyFrameRate = std::max(frames, 0);
    if (AviCodecRec *e = ListEntryOf(rec)) e->keyFrameRate = rec.keyFrameRate;
}

// Values are held to 0 to 100, so 120 is stored as 100.
void AviCodecSetQuality(AviCodecRec &rec, int32_t quality)
{
    if (!Given(quality)) return;
    rec.quality = std::clamp(quality, 0, 100);
    if (AviCodecRec *e = ListEntryOf(rec)) e->quality = rec.quality;
}

// The rate is in units of 1024 bytes per second; 0 sets no rate in the options.
void AviCodecSetDataRate(AviCodecRec &rec, int32_t rate)
{
    if (!Given(rate)) return;
    rec.dataRate = std::max(rate, 0);
    if (AviCodecRec *e = ListEntryOf(rec)) e->dataRate = rec.dataRate;
}

void AviCodecKeyFrameRate(int32_t fcc, int32_t &out)
{
    out = static_cast<int32_t>(QueryValue(fcc, ICM_GETDEFAULTKEYFRAMERATE));
}

void AviCodecQuality(int32_t fcc, int32_t &out)
{
    out = static_cast<int32_t>(QueryValue(fcc, ICM_GETDEFAULTQUALITY) / 100);
}

void AviCodecAbout(int32_t fcc)
{
    TraceScope scope("FF_AVI.AviCodecAbout");
    // Owner: the active window; the drivers of the platform show none.
    ICOpenAndSendMessage_(fcc, ICM_ABOUT, 0, 0);
}

// Only the given record receives the new state; it takes effect once the record is passed to
// AviCodecSetCurrent and the options are rebuilt.
void AviCodecConfigure(AviCodecRec &rec)
{
    TraceScope scope("FF_AVI.AviCodecConfigure");
    HIC h = ICOpen(ICTYPE_VIDEO, static_cast<FOURCC>(rec.fccHandler), ICMODE_QUERY);
    if (!h) return;
    // The new instance starts without the record's settings, so they are handed over before the
    // dialog. The result must be read back before ICClose, as it belongs to this instance.
    if (rec.stateSize > 0) ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(rec.cLpParms), rec.stateSize);
    ICSendMessage(h, ICM_CONFIGURE, 0, 0);
    const LRESULT size = ICSendMessage(h, ICM_GETSTATE, 0, 0);
    if (size > 0 && size <= AviCodecStateMax) {
        rec.stateSize = static_cast<int32_t>(size);
        ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(rec.cLpParms), size);
    }
    ICClose(h);
}

std::string AviCodecName(const AviCodecRec &rec)
{
    if (rec.description[0]) return rec.description;
    if (rec.name[0]) return rec.name;
    return FourCCToStr(rec.fccHandler);
}

// Rebuilds the shared options from the compressor in force. It has to run again after each change
// of that record, since the options hold copies of its values.
void AviMakeCmpsOptions_()
{
    TraceScope scope("FF_AVI.AviMakeCmpsOptions_");
    const AviCodecRec &c = Current();
    AVICOMPRESSOPTIONS &o = gCodecs.options;
    o = AVICOMPRESSOPTIONS{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = static_cast<FOURCC>(c.fccHandler);
    o.dwKeyFrameEvery = static_cast<uint32_t>(std::max(c.keyFrameRate, 0));
    // A quality never set leaves the driver its own.
    o.dwQuality =
        Given(c.quality) && c.quality >= 0 ? static_cast<uint32_t>(std::min(c.quality, 100) * 100) : 0xFFFFFFFFu;
    // 300 becomes 307200 bytes per second; the product is formed in 64 bits because a large rate
    // times 1024 would overflow 32.
    o.dwBytesPerSecond =
        c.dataRate > 0 ? static_cast<uint32_t>(std::min<int64_t>(int64_t{c.dataRate} * 1024, UINT32_MAX)) : 0;
    o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    if (c.dataRate > 0 && !AVIChk4MRLE_(c.fccHandler)) o.dwFlags |= AVICOMPRESSF_DATARATE;
    // Uncompressed video has no driver state; the reset above left lpParms null and cbParms 0.
    if (gCodecs.fullFrames) return;
    int32_t size = 0;
    if (c.stateSize > 0) {
        size = c.stateSize;
        std::memcpy(gCodecs.parms, c.cLpParms, static_cast<size_t>(size));
    } else {
        size = ICGetStateSize_(c.fccHandler);
        // A state that does not fit the block is dropped, which leaves the driver its default.
        if (size > AviCodecStateMax) size = 0;
        if (size > 0) ICGetState_(c.fccHandler, gCodecs.parms, size);
    }
    o.lpParms = size > 0 ? gCodecs.parms : nullptr;
    o.cbParms = static_cast<uint32_t>(size);
}

// Refers to the shared options, so a later AviMakeCmpsOptions_ changes what the caller sees.
const AVICOMPRESSOPTIONS &AviCompressOptions()
{
    return gCodecs.options;
}

bool AviCodecFullFrames()
{
    // The flag is set by the first-use fill, so that must have happened before it is read.
    Current();
    return gCodecs.fullFrames;
}

// Tests the compressor in force against the frame format and then builds the options. If the
// format is refused, the error is raised before the options are touched, so they keep their
// earlier contents.
void AviSetVC_(int32_t width, int32_t height, int32_t bpp)
{
    Monitored("FF_AVI.AviSetVC_", [&] {
        AviCodecRec &c = Current();
        if (gCodecs.fullFrames) {
            // Uncompressed frames are stored at the depth they come in; for real compressors the
            // record keeps its own depth.
            c.bpp = bpp;
        } else if (!AviCodecCanEncodeEx_(c.fccHandler, width, height, bpp == 15 ? 16 : bpp)) {
            ErrRaise(AviErr::InitCodec, locSetVC);
        }
        if (c.bpp == 16) c.bpp = 15;
        AviMakeCmpsOptions_();
    });
}

bool AviSelectVC(int32_t width, int32_t height, int32_t bpp)
{
    // The compressor dialog is not part of this build: nothing is chosen.
    TraceScope scope("FF_AVI.AviSelectVC");
    return false;
}

// Tries the compressor in force, then Cinepak at 24 bits, then uncompressed at the depth asked
// for. For an 8-bit frame refused by the first two, the result is uncompressed at 8 bits. A
// substitute stays in force for the whole process, so callers should read the depth and code back
// with AviCodecGetCurrent.
void AviSetVC(int32_t width, int32_t height, int32_t bpp, bool dialog)
{
    Monitored("FF_AVI.AviSetVC", [&] {
        TryMonitored([&] { AviSetVC_(width, height, bpp); });
        if (ErrNone()) return;
        // Kept now because the attempts below replace the last error.
        const ErrorCode first = ErrLast();
        bool ok = false;
        if (dialog) ok = AviSelectVC(width, height, bpp) && ErrNone();
        if (ok) return;
        AviCodecRec c = Current();
        AviCodecFill(c, FccCinepak);
        AviCodecSetCurrent(c);
        TryMonitored([&] { AviSetVC_(width, height, 24); });
        if (!ErrNone()) {
            c = Current();
            AviCodecFill(c, FccDib);
            AviCodecSetCurrent(c);
            TryMonitored([&] { AviSetVC_(width, height, bpp); });
        }
        // Category 0 means the last attempt worked. Otherwise no substitute was usable either and
        // that failure is raised.
        const ErrorCode last = ErrLast();
        if (last.Category != 0) ErrRaise(last.Category, last.Detail, locFallback);
        // The compressor asked for could not be used: its failure stays on record.
        ErrWarn(first.Category, first.Detail, locFallback);
    });
}

void AviSaveSelect(AviCodecRec &rec, int32_t fcc)
{
    Monitored("FF_AVI.AviSaveSelect", [&] { AviCodecFill(rec, fcc); });
}

// Reads only the depth from rec, taking 24 if it is not positive; the compressor is the one
// already in force. rec is then overwritten with what was settled on, and the depth returned can
// differ from the one asked for, for example 15 for an uncompressed 16.
int32_t AviSaveSetup(AviCodecRec &rec, int32_t width, int32_t height)
{
    return Monitored("FF_AVI.AviSaveSetup", [&] {
        AviSetVC(width, height, rec.bpp > 0 ? rec.bpp : 24, false);
        AviCodecGetCurrent(rec);
        return rec.bpp;
    });
}

}  // namespace rix
