/*
 * Keeps the settings of the output formats side by side and reduces those of the current format to
 * the few fields its writer receives. The Branch of the format's descriptor decides which settings
 * a call touches. FFSaveReset has to fill the record first and FFSaveSetFormat choose the format;
 * setters or the dialog then change it. FFSavePrepare must run before FFSaveHandOver, which passes
 * on what was prepared. AVI settings go through a table of services, and failures in the setters,
 * the dialog and the preparation stay in the last error instead of reaching the caller as
 * exceptions.
 */
#include "engine/save_options.h"

#include "core/error.h"
#include "engine/format_registry.h"
#include "formats/avi_codec.h"

namespace rix {

namespace {

enum : int32_t {
    locAviSelect = 1,
    locAviKey = 2,
    locAviQuality = 3,
    locAviRate = 4,
    locAviCurrent = 5,
    locAviSetup = 6,
    locAviDialog = 7,
    locFormatDialog = 8
};

// The AVI compressor layer and the format option dialogs.  Their modules
// fill these pointers here when they are built; until then every call that
// needs them reports "Not supported.".
constexpr FFSaveServices Services{
    AviSaveSelect,        // AviSelect
    AviCodecSetKeyRate,   // AviSetKeyFrameRate
    AviCodecSetQuality,   // AviSetQuality
    AviCodecSetDataRate,  // AviSetDataRate
    AviCodecSetCurrent,   // AviMakeCurrent
    AviSaveSetup,         // AviSetup
    AviCodecName,         // AviName
    nullptr,              // AviDialog
    nullptr,              // FormatDialog
};

// Runs one call of the AVI layer in its own frame; a failure (or a missing
// service) is recorded and left in the last error, and the caller goes on
// with the record as far as the call got.
template <class Body>
void TryAvi(const char *name, bool present, int32_t location, Body &&body)
{
    // Has to stand directly before Monitored, as it applies to the next frame. The presence test
    // runs inside that frame, so a missing service is recorded like any other failure and the body
    // can call its pointer without testing it.
    MonCatchNext();
    Monitored(name, [&] {
        if (!present) ErrRaise(GenErr::NotSupported, location);
        body();
    });
}

// Looked up at each call instead of being stored, so it follows a change of Fmt at once.
SaveBranch BranchOf(const FFSaveOpts &opts)
{
    return FFFormat(opts.Fmt).Branch;
}

void SelectAvi(AviCodecRec &rec, int32_t fourcc)
{
    const FFSaveServices &s = FFSaveServicesOf();
    TryAvi("DadOrov.FFSaveAviSelect", s.AviSelect != nullptr, locAviSelect, [&] { s.AviSelect(rec, fourcc); });
}

}  // namespace

const FFSaveServices &FFSaveServicesOf()
{
    return Services;
}

bool FFSaveFormatHasOptions(int32_t id)
{
    return FFFormat(id).HasOptions;
}

void FFSaveReset(FFSaveOpts &opts)
{
    TraceScope scope("DadOrov.FFSaveReset");
    // True is stored as -1 in these flags; the code here tests them only for zero or not zero.
    opts.Valid = -1;
    opts.HasDialog = -1;
    opts.Fmt = 0;
    // The prepared fields stay at NoValue until FFSavePrepare fills the ones the format uses.
    opts.Codec = NoValue;
    opts.Quality = NoValue;
    opts.DataRate = NoValue;
    opts.KeyFrameRate = NoValue;
    opts.TGACodec = 1;
    opts.TIFFCodec = 1;
    opts.SGICodec = 1;
    opts.RASCodec = 1;
    opts.PNMCodec = 0;
    opts.VOZCodec = 1;
    opts.PNGLevel = 7;
    opts.MPEGType = 1;
    // Cinepak with settings not given; the AVI layer, when present, gives
    // the compressor's own defaults.
    opts.AviCodec = AviCodecRec{};
    opts.AviCodec.fccHandler = FourCC('c', 'v', 'i', 'd');
    opts.AviCodec.bpp = 24;
    // Tested first so that a reset without the AVI layer leaves no "Not supported." in the last
    // error. The code is passed by value, so the selection may overwrite the record it was read
    // from.
    if (FFSaveServicesOf().AviSelect) SelectAvi(opts.AviCodec, opts.AviCodec.fccHandler);
    opts.JPEGQuality = 85;
    opts.VOZKeyFrameRate = 25;
    opts.MPEGDataRate = 1125;
    opts.OGGQuality = 40;
}

void FFSaveSetFormat(FFSaveOpts &opts, int32_t id)
{
    opts.Fmt = id;
    // Must change together with Fmt, because FFSaveDlg relies on this flag to skip the dialog. The
    // settings of the format left behind stay untouched.
    opts.HasDialog = FFFlag(FFSaveFormatHasOptions(id));
}

void FFSaveSetCodec(FFSaveOpts &opts, int32_t codec)
{
    TraceScope scope("DadOrov.FFSaveSetCodec");
    // The same number means something different in each branch: 5 is LZW for TIFF but a
    // compression level for PNG. Outside AVI the value is stored as given, without a range check.
    switch (BranchOf(opts)) {
    case SaveBranch::TGA:
        opts.TGACodec = codec;
        break;
    case SaveBranch::AVI: {
        // Selecting a compressor resets the record to its defaults: the
        // settings chosen before are applied again.
        const AviCodecRec kept = opts.AviCodec;
        SelectAvi(opts.AviCodec, codec);
        const FFSaveServices &s = FFSaveServicesOf();
        // Without a selection the record was not reset, so there is nothing to restore.
        if (s.AviSelect) {
            // Each setting is restored in a frame of its own, so a compressor that refuses the
            // key-frame rate still gets the quality and the data rate.
            TryAvi("DadOrov.FFSaveSetCodec", s.AviSetKeyFrameRate != nullptr, locAviKey,
                   [&] { s.AviSetKeyFrameRate(opts.AviCodec, kept.keyFrameRate); });
            TryAvi("DadOrov.FFSaveSetCodec", s.AviSetQuality != nullptr, locAviQuality,
                   [&] { s.AviSetQuality(opts.AviCodec, kept.quality); });
            TryAvi("DadOrov.FFSaveSetCodec", s.AviSetDataRate != nullptr, locAviRate,
                   [&] { s.AviSetDataRate(opts.AviCodec, kept.dataRate); });
        }
        break;
    }
    case SaveBranch::VOZ:
        opts.VOZCodec = codec;
        break;
    case SaveBranch::PNG:
        opts.PNGLevel = codec;
        break;
    case SaveBranch::TIFF:
        opts.TIFFCodec = codec;
        break;
    case SaveBranch::MPEG:
        opts.MPEGType = codec;
        break;
    case SaveBranch::SGI:
        opts.SGICodec = codec;
        break;
    case SaveBranch::RAS:
        opts.RASCodec = codec;
        break;
    case SaveBranch::PNM:
        opts.PNMCodec = codec;
        break;
    default:
        break;
    }
}

void FFSaveSetQuality(FFSaveOpts &opts, int32_t quality)
{
    TraceScope scope("DadOrov.FFSaveSetQuality");
    // The AVI value goes through the compressor layer, while the percentages for JPEG and Ogg are
    // stored directly and unchecked.
    if (BranchOf(opts) == SaveBranch::AVI) {
        const FFSaveServices &s = FFSaveServicesOf();
        TryAvi("DadOrov.FFSaveSetQuality", s.AviSetQuality != nullptr, locAviQuality,
               [&] { s.AviSetQuality(opts.AviCodec, quality); });
    } else if (BranchOf(opts) == SaveBranch::JPEG) {
        opts.JPEGQuality = quality;
    } else if (BranchOf(opts) == SaveBranch::OGG) {
        opts.OGGQuality = quality;
    }
}

void FFSaveSetKeyFrameRate(FFSaveOpts &opts, int32_t frames)
{
    TraceScope scope("DadOrov.FFSaveSetKeyFrameRate");
    // Only AVI and VOZ have this setting; for other formats the call changes nothing.
    if (BranchOf(opts) == SaveBranch::AVI) {
        const FFSaveServices &s = FFSaveServicesOf();
        TryAvi("DadOrov.FFSaveSetKeyFrameRate", s.AviSetKeyFrameRate != nullptr, locAviKey,
               [&] { s.AviSetKeyFrameRate(opts.AviCodec, frames); });
    } else if (BranchOf(opts) == SaveBranch::VOZ) {
        opts.VOZKeyFrameRate = frames;
    }
}

void FFSaveSetDataRate(FFSaveOpts &opts, int32_t rate)
{
    TraceScope scope("DadOrov.FFSaveSetDataRate");
    if (BranchOf(opts) == SaveBranch::AVI) {
        const FFSaveServices &s = FFSaveServicesOf();
        TryAvi("DadOrov.FFSaveSetDataRate", s.AviSetDataRate != nullptr, locAviRate,
               [&] { s.AviSetDataRate(opts.AviCodec, rate); });
    } else if (BranchOf(opts) == SaveBranch::MPEG) {
        // Given in kilobytes per second, kept in kilobits per second.
        const int64_t kbit = int64_t{rate} * 8;
        // 150 becomes 1200. The product is formed in 64 bits because it can leave the 32-bit
        // range: 300000000 gives 2400000000, which is held at 2147483647.
        opts.MPEGDataRate =
            kbit > 2147483647 ? 2147483647 : (kbit < -2147483647 ? -2147483647 : static_cast<int32_t>(kbit));
    }
}

bool FFSaveDlg(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp)
{
    TraceScope scope("DadOrov.FFSaveDlg");
    // A format without options counts as accepted, so a caller can ask for the dialog whatever the
    // format.
    if (!opts.HasDialog) return true;
    const FFSaveServices &s = FFSaveServicesOf();
    bool accepted = true;
    MonCatchNext();
    Monitored("DadOrov.FFSaveDlg", [&] {
        if (BranchOf(opts) == SaveBranch::AVI) {
            // Both services are tested before either is used, so a missing dialog does not change
            // the compressor in force.
            if (!s.AviMakeCurrent || !s.AviDialog) ErrRaise(GenErr::NotSupported, locAviDialog);
            s.AviMakeCurrent(opts.AviCodec);
            // The dialog edits a copy, so a cancelled choice leaves the stored settings alone.
            // FormatDialog below works on the options themselves.
            AviCodecRec chosen = opts.AviCodec;
            accepted = s.AviDialog(chosen, width, height, bpp);
            if (accepted) opts.AviCodec = chosen;
        } else {
            if (!s.FormatDialog) ErrRaise(GenErr::NotSupported, locFormatDialog);
            accepted = s.FormatDialog(opts, width, height, bpp);
        }
    });
    // An error inside the dialog counts as accepted.
    return ErrNone() ? accepted : true;
}

int32_t FFSavePrepare(FFSaveOpts &opts, int32_t width, int32_t height, int32_t bpp)
{
    TraceScope scope("DadOrov.FFSavePrepare");
    // This depth is the answer for all branches but AVI, where the compressor decides. Prepared
    // fields that a branch does not set keep their earlier values: preparing JPEG and then PNG
    // leaves Quality at the JPEG value.
    int32_t result = FFCompatibleBpp(opts.Fmt, bpp);
    switch (BranchOf(opts)) {
    case SaveBranch::TGA:
        opts.Codec = opts.TGACodec;
        break;
    case SaveBranch::VOZ:
        opts.Codec = opts.VOZCodec;
        opts.KeyFrameRate = opts.VOZKeyFrameRate;
        break;
    case SaveBranch::JPEG:
        opts.Quality = opts.JPEGQuality;
        break;
    case SaveBranch::OGG:
        opts.Quality = opts.OGGQuality;
        break;
    case SaveBranch::PNG:
        opts.Codec = opts.PNGLevel;
        break;
    case SaveBranch::TIFF:
        opts.Codec = opts.TIFFCodec;
        break;
    case SaveBranch::MPEG:
        // For MPEG the prepared codec carries the type, 1 or 2.
        opts.Codec = opts.MPEGType;
        opts.DataRate = opts.MPEGDataRate;
        break;
    case SaveBranch::SGI:
        opts.Codec = opts.SGICodec;
        break;
    case SaveBranch::RAS:
        opts.Codec = opts.RASCodec;
        break;
    case SaveBranch::PNM:
        opts.Codec = opts.PNMCodec;
        break;
    case SaveBranch::AVI: {
        const FFSaveServices &s = FFSaveServicesOf();
        int32_t accepted = 0;
        // Works on a copy so that a failure halfway leaves the stored compressor settings
        // unchanged.
        AviCodecRec rec = opts.AviCodec;
        TryAvi("DadOrov.FFSavePrepare", s.AviMakeCurrent && s.AviSetup, locAviSetup, [&] {
            // The setup acts on the compressor in force, so this record's compressor has to be
            // made current first.
            s.AviMakeCurrent(rec);
            accepted = s.AviSetup(rec, width, height);
        });
        // Only a call without error stores the record and the codec. An accepted depth of 0
        // without an error still stores both and is returned as a refusal; after an error Codec
        // keeps its earlier value.
        if (ErrNone()) {
            opts.AviCodec = rec;
            opts.Codec = rec.fccHandler;
            result = accepted;
        } else {
            result = 0;
        }
        break;
    }
    default:
        break;
    }
    return result;
}

std::string FFSaveCodecName(const FFSaveOpts &opts)
{
    TraceScope scope("DadOrov.FFSaveCodecName");
    const std::string rle = "Run Length Encoding (RLE)";
    // Stays in place where no case below replaces it, as for raw TGA, SGI and RAS output or a
    // format without a case.
    std::string name = "Uncompressed, full frames";
    switch (BranchOf(opts)) {
    case SaveBranch::TGA:
        if (opts.TGACodec != 0) name = rle;
        break;
    case SaveBranch::PCX:
        name = rle;
        break;
    case SaveBranch::FLIC:
        name = "RLE + pixel difference from previous frame";
        break;
    case SaveBranch::AVI: {
        const FFSaveServices &s = FFSaveServicesOf();
        // Without the AVI layer the compressor is named by its code.
        name = s.AviName ? s.AviName(opts.AviCodec) : FourCCToStr(opts.AviCodec.fccHandler);
        break;
    }
    case SaveBranch::VOZ:
        // The setter accepts any number, so a value other than 0 and 1 can arrive here and is
        // shown as "N/A".
        name = opts.VOZCodec == 0 ? "VOZ-BEST compression" : (opts.VOZCodec == 1 ? "VOZ-FAST compression" : "N/A");
        break;
    case SaveBranch::JPEG:
        name = "JPEG quality: " + std::to_string(opts.JPEGQuality) + "%";
        break;
    case SaveBranch::PNG:
        name = "PNG compression level: " + std::to_string(opts.PNGLevel) + " of 9";
        break;
    case SaveBranch::TIFF:
        // Type 1 and numbers not listed keep the name for uncompressed data.
        switch (opts.TIFFCodec) {
        case 5:
            name = "Variable-Length-Code LZW";
            break;
        case 7:
            name = "JPEG DCT compression";
            break;
        case 32773:
            name = "PackBits (Macintosh RLE)";
            break;
        case 32946:
            name = "Deflate compression (ZIP)";
            break;
        default:
            break;
        }
        break;
    case SaveBranch::MPEG:
        name = opts.MPEGType == 1 ? "MPEG-1 format" : (opts.MPEGType == 2 ? "MPEG-2 format" : "N/A");
        break;
    case SaveBranch::SGI:
        if (opts.SGICodec != 0) name = rle;
        break;
    case SaveBranch::RAS:
        if (opts.RASCodec != 0) name = rle;
        break;
    case SaveBranch::PNM:
        name = opts.PNMCodec != 0 ? "ASCII encoded" : "Binary encoded";
        break;
    default:
        break;
    }
    return name;
}

void FFSaveHandOver(const FFSaveOpts &opts)
{
    Monitored("DadOrov.FFSaveHandOver", [&] {
        // A record whose Valid is zero is skipped without an error, and the module keeps the
        // options it has.
        if (!opts.Valid) return;
        const FormatDescriptor &fmt = FFFormat(opts.Fmt);
        // Passes the prepared fields, not the settings of the single formats: a JPEG quality
        // changed from 85 to 70 after FFSavePrepare is still handed over as 85 until that runs
        // again. The compressor record goes as a pointer into opts, so changes to it show at once,
        // and the pointer is good only while opts exists.
        if (fmt.HandOver) fmt.HandOver({opts.Codec, opts.Quality, opts.DataRate, opts.KeyFrameRate, &opts.AviCodec});
    });
}

}  // namespace rix
