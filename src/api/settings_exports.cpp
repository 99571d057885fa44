// The output settings of a conversion record.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "api/call_frame.h"
#include "api/driver.h"
#include "core/utils.h"
#include "engine/format_registry.h"
#include "engine/save_options.h"
#include "formats/mpeg.h"
#include "formats/tiff.h"

namespace rix::api {

namespace {

enum : int32_t { locOutputName = 1 };

// Setters that only store a value: the argument line, then the store.
template <class F>
void Store(const char *name, RixRec *rec, F &&body)
{
    // The record is checked before the body runs, so setters work on a reference and need no null
    // test of their own. With a null record the argument line is not written either.
    ApiCall(name, [&] { body(*ApiRequire(rec)); });
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" void RIXAPI RixSetOutputFile(RixRec *rec, const char *vid, const char *aud)
{
    Store("rixmain.RixSetOutputFile", rec, [&](RixRec &r) {
        ApiLine("RixSetOutputFile: vid=", LogStr(vid), ", aud=", LogStr(aud));
        // A name the record cannot hold is refused: cut, it would name
        // another file.  The record then has no output.
        for (const char *name : {vid, aud}) {
            // Exactly 255 characters still fit, because the field has one more byte for the zero;
            // 256 are too many. A null name is not measured.
            if (name && std::strlen(name) > static_cast<size_t>(RixNameMax)) {
                r.vidName[0] = r.audName[0] = '\0';
                r.vidFmt = r.audFmt = NoValue;
                r.nameRefused = true;
                ErrSetFileName(name);
                ErrSetFileReason(ENAMETOOLONG);
                ErrRaise(FileErr::Create, locOutputName);
            }
        }
        r.nameRefused = false;
        RecSetName(r.vidName, vid);
        r.vidFmt = GetFileFmtID(vid);
        // The format has to be chosen before the codec, because FFSaveSetCodec is given no format
        // and works on the settings as they stand.
        FFSaveSetFormat(r.vidSave, r.vidFmt);
        // A name that selects a codec by itself (".m2v" while MPEG-2 is on).
        const auto codecFor = FFFormat(r.vidFmt).CodecForName;
        // NoValue results when the format has no such hook or no video name was given; the codec
        // settings are then left as FFSaveSetFormat made them.
        const int32_t codec = codecFor && vid ? codecFor(vid) : NoValue;
        if (codec != NoValue) FFSaveSetCodec(r.vidSave, codec);
        // Only the name and format are kept for audio; the save settings belong to the video
        // output.
        RecSetName(r.audName, aud);
        r.audFmt = GetFileFmtID(aud);
    });
}

extern "C" void RIXAPI RixSetFrameRate(RixRec *rec, double rate)
{
    Store("rixmain.RixSetFrameRate", rec, [&](RixRec &r) {
        ApiLine("RixSetFrameRate: ", LogFloat(rate));
        r.frameRate = rate;
    });
}

extern "C" void RIXAPI RixSetKeepDuration(RixRec *rec, RixBool keep)
{
    Store("rixmain.RixSetKeepDuration", rec, [&](RixRec &r) {
        ApiLine("RixSetKeepDuration: ", LogBool(keep));
        r.keepDuration = keep;
    });
}

extern "C" void RIXAPI RixSetResolution(RixRec *rec, int32_t w, int32_t h)
{
    Store("rixmain.RixSetResolution", rec, [&](RixRec &r) {
        ApiLine("RixSetResolution: ", LogInt(w), "x", LogInt(h));
        // The size cannot change once a conversion has left the idle state. The request is logged
        // and then ignored without an error.
        if (r.state != rsIdle) return;
        // Sizes out of range are moved to the nearest limit: 2 becomes 4 and 5000 becomes 4096.
        r.width = ClampInt(w, 4, 4096);
        r.height = ClampInt(h, 4, 4096);
        // A new record keeps the source's size; naming a size ends that.
        r.keepSize = RIX_FALSE;
    });
}

extern "C" void RIXAPI RixSetBpp(RixRec *rec, int32_t bpp)
{
    Store("rixmain.RixSetBpp", rec, [&](RixRec &r) {
        ApiLine("RixSetBpp: ", LogInt(bpp));
        if (r.state != rsIdle) return;
        // A depth not listed here is ignored without an error and the earlier one stays.
        if (bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32) r.bpp = bpp;
    });
}

extern "C" void RIXAPI RixSetDithering(RixRec *rec, int32_t mode)
{
    Store("rixmain.RixSetDithering", rec, [&](RixRec &r) {
        ApiLine("RixSetDithering: ", LogInt(mode));
        r.dithering = mode;
    });
}

extern "C" void RIXAPI RixForceCompatibility(RixRec *rec, RixBool on)
{
    Store("rixmain.RixForceCompatibility", rec, [&](RixRec &r) {
        ApiLine("RixForceCompatibility: ", LogBool(on));
        r.forceCompat = on;
    });
}

extern "C" void RIXAPI RixSetAudioFormat(RixRec *rec, int32_t rate, int32_t channels, int32_t bits)
{
    Store("rixmain.RixSetAudioFormat", rec, [&](RixRec &r) {
        ApiLine("RixSetAudioFormat: rate=", LogInt(rate), ", chan=", LogInt(channels), ", bits=", LogInt(bits));
        RixWaveFormat &f = r.audFormat;
        // Tag 1 is plain PCM in the standard wave format header, which carries no extra bytes,
        // hence the cbSize of 0.
        f.wFormatTag = 1;
        f.nChannels = static_cast<uint16_t>(channels);
        f.nSamplesPerSec = static_cast<uint32_t>(rate);
        // A block is one sample for all channels: 2 channels of 16 bits give 2 * 2 = 4 bytes. It
        // is set before the byte rate, which is computed from it: 44100 * 4 = 176400.
        f.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
        f.nAvgBytesPerSec = static_cast<uint32_t>(rate) * f.nBlockAlign;
        f.wBitsPerSample = static_cast<uint16_t>(bits);
        f.cbSize = 0;
    });
}

extern "C" int32_t RIXAPI RixAviClearCustomInfo(RixRec *rec)
{
    return ApiCall("rixmain.RixAviClearCustomInfo", [&] {
        ApiLine("RixAviClearCustomInfo");
        RixRec &r = *ApiRequire(rec);
        // All entries are wiped along with the count, so no old text stays behind in the record.
        std::memset(r.customInfo, 0, sizeof r.customInfo);
        r.customCount = 0;
    });
}

extern "C" void RIXAPI RixAviAddCustomInfo(RixRec *rec, const char *id, const char *text)
{
    Store("rixmain.RixAviAddCustomInfo", rec, [&](RixRec &r) {
        ApiLine("RixAviAddCustomInfo");
        // An entry is dropped without an error when the list already holds 16, a pointer is null,
        // the text is empty or the id has fewer than four characters.
        if (r.customCount >= RixCustomMax || !id || !text || std::strlen(id) <= 3 || !*text) return;
        RixCustomInfo &e = r.customInfo[r.customCount];
        // Only the first four characters count, so an id of "ABCDE" is stored as "ABCD". Longer
        // texts are cut to 255 characters by RecSetName.
        std::memcpy(e.id, id, 4);
        e.id[4] = '\0';
        RecSetName(e.text, text);
        // Counted last, once the entry is complete.
        ++r.customCount;
    });
}

extern "C" void RIXAPI RixSetCodec(RixRec *rec, int32_t fmt, int32_t codec)
{
    Store("rixmain.RixSetCodec", rec, [&](RixRec &r) {
        ApiLine("RixSetCodec: fmt=", LogInt(fmt), ", codec=", LogHex(codec));
        // FFSaveSetCodec takes no format, so fmt must be selected first. The selection is made in
        // the record itself and outlasts this call. The quality, data rate and key frame setters
        // work the same way.
        FFSaveSetFormat(r.vidSave, fmt);
        FFSaveSetCodec(r.vidSave, codec);
    });
}

extern "C" void RIXAPI RixSetQuality(RixRec *rec, int32_t fmt, int32_t quality)
{
    Store("rixmain.RixSetQuality", rec, [&](RixRec &r) {
        ApiLine("RixSetQuality: fmt=", LogInt(fmt), ", quality=", LogInt(quality));
        FFSaveSetFormat(r.vidSave, fmt);
        FFSaveSetQuality(r.vidSave, quality);
    });
}

extern "C" void RIXAPI RixSetDataRate(RixRec *rec, int32_t fmt, int32_t rate)
{
    Store("rixmain.RixSetDataRate", rec, [&](RixRec &r) {
        ApiLine("RixSetDataRate: fmt=", LogInt(fmt), ", rate=", LogInt(rate));
        FFSaveSetFormat(r.vidSave, fmt);
        FFSaveSetDataRate(r.vidSave, rate);
    });
}

extern "C" void RIXAPI RixSetKeyFrameRate(RixRec *rec, int32_t fmt, int32_t rate)
{
    Store("rixmain.RixSetKeyFrameRate", rec, [&](RixRec &r) {
        ApiLine("RixSetKeyFrameRate: fmt=", LogInt(fmt), ", rate=", LogInt(rate));
        FFSaveSetFormat(r.vidSave, fmt);
        FFSaveSetKeyFrameRate(r.vidSave, rate);
    });
}

extern "C" int32_t RIXAPI RixGetVideoFormat(RixRec *rec, int32_t fmt, int32_t width, int32_t height, int32_t bpp,
                                            int32_t *codec, int32_t *quality, int32_t *dataRate, int32_t *keyFrameRate)
{
    return ApiCall("rixmain.RixGetVideoFormat", [&] {
        RixRec &r = *ApiRequire(rec);
        // All four outputs are required here, and they are checked before the record is touched.
        ApiRequire(codec);
        ApiRequire(quality);
        ApiRequire(dataRate);
        ApiRequire(keyFrameRate);
        FFSaveSetFormat(r.vidSave, fmt);
        // The settings are prepared for the given frame before they are read back. Both calls work
        // on the record's own settings, not a copy, so this query can change what a later
        // conversion uses.
        FFSavePrepare(r.vidSave, width, height, bpp);
        *codec = r.vidSave.Codec;
        *quality = r.vidSave.Quality;
        *dataRate = r.vidSave.DataRate;
        *keyFrameRate = r.vidSave.KeyFrameRate;
    });
}

extern "C" int32_t RIXAPI RixEnableMPEG2(void)
{
    // Opens only a trace scope and not ApiCall, so the status of the last call stays as it was.
    TraceScope scope("rixmain.RixEnableMPEG2");
    ApiLine("RixEnableMPEG2");
    // Takes no record, so the switch is not tied to one conversion. It must be on before
    // RixSetOutputFile is called with a ".m2v" name, since the codec is picked from the name at
    // that moment.
    MpgEnableMPEG2(true);
    return RIX_TRUE;
}

extern "C" int32_t RIXAPI RixEnableLZW(void)
{
    TraceScope scope("rixmain.RixEnableLZW");
    ApiLine("RixEnableLZW");
    // The flag sits in the TIFF module's shared state, so it is not limited to a single record.
    // Nothing in this group of settings turns it off again.
    TifState.EnableLZW = -1;
    return RIX_TRUE;
}
