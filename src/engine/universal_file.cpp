/*
 * Gives stills, numbered sequences and movies one interface by switching on the Kind held in the
 * handle. For reading, UniInfo fills a description, UniOpen copies it into a handle, and the load
 * calls go on to ImgLoad or the movie layer. For writing, UniCreate and the setters only fill in
 * the handle; the first UniImgSave or UniSndSave runs UniCreateCheck_, which settles the kind and
 * creates a movie file. Movie settings must therefore be made before the first write. UniClose
 * ends either path by clearing the handle.
 */
#include "engine/universal_file.h"

#include <sys/stat.h>

#include <cstring>

#include "core/error.h"
#include "core/files.h"
#include "engine/still_dispatch.h"
#include "image/image.h"
#include "image/resize.h"

namespace rix {

namespace {

enum : int32_t {
    locInfoName = 1,
    locInfoExt = 2,
    locInfoWarn = 3,
    locOpenKind = 4,
    locLoadAccess = 5,
    locLoadKind = 6,
    locLoadEnd = 7,
    locLoadArgs = 8,
    locSndAccess = 9,
    locSndKind = 10,
    locCreateName = 11,
    locCheckKind = 12,
    locSaveArgs = 13,
    locSaveAccess = 14,
    locSaveKind = 15,
    locSndSaveAccess = 16,
    locSndSaveKind = 17,
    locSndSaveArgs = 18,
    locCloseKind = 19
};

// The view points into t and relies on its terminating zero, so it goes stale when the record is
// cleared or its text changes.
std::string_view TextOf(const FFText &t)
{
    return std::string_view(t, std::strlen(t));
}

// Copies the video and audio blocks that a format's information, a
// description and a handle share field by field.
template <class Dst, class Src>
void CopyBlocks(Dst &d, const Src &s)
{
    // The access flags stay out because their names differ: VideoReadable in a description is
    // VideoAccess in a handle. TakeInfo and UniOpen set them separately.
    d.Width = s.Width;
    d.Height = s.Height;
    d.BytesPerPixel = s.BytesPerPixel;
    d.BitsPerPixel = s.BitsPerPixel;
    d.FrameCount = s.FrameCount;
    d.Duration = s.Duration;
    d.VideoBytes = s.VideoBytes;
    d.FrameRate = s.FrameRate;
    std::memcpy(d.VideoCodec, s.VideoCodec, sizeof d.VideoCodec);
    d.HasVideo = s.HasVideo;
    d.WaveFmt = s.WaveFmt;
    d.WavePCM = s.WavePCM;
    d.SampleCount = s.SampleCount;
    d.SndDuration = s.SndDuration;
    d.SndBytes = s.SndBytes;
    d.SampleRate = s.SampleRate;
    d.Channels = s.Channels;
    d.BitsPerSample = s.BitsPerSample;
    d.BlockAlign = s.BlockAlign;
    std::memcpy(d.AudioCodec, s.AudioCodec, sizeof d.AudioCodec);
    d.HasAudio = s.HasAudio;
}

// Copies the blocks and the other fields of a format's information into the
// description.
void TakeInfo(UniFileInfo &info, const FmtInfo &fi)
{
    info.FileSize = fi.FileSize;
    std::memcpy(info.FormatName, fi.FormatName, sizeof info.FormatName);
    CopyBlocks(info, fi);
    info.VideoReadable = fi.VideoReadable;
    info.AudioReadable = fi.AudioReadable;
    info.Extra = fi.Extra;
}

// Runs FFInfo without failing; true when it succeeded.
bool TryInfo(const std::string &name, FileFmtID id, FmtInfo &fi)
{
    // The error of a failed call stays in the record, so the caller has to save or clear it.
    MonCatchNext();
    FFInfo(name, id, fi);
    return ErrNone();
}

// The first format in read-table order, other than skip, whose content test
// accepts the first bytes of the file; NoValue when none does or the file
// cannot be read.
FileFmtID ProbeContent_(const std::string &name, FileFmtID skip)
{
    uint8_t head[FmtProbeBytes];
    int64_t got = 0;
    TryMonitored([&] {
        Monitored("DadOrov.ProbeContent_", [&] {
            int32_t file = NoValue;
            FOpen(file, name, fmRead);
            got = FReadAvail(file, head, sizeof head);
            FClose(file);
        });
    });
    // A file that cannot be opened leaves got at 0. Its error can be dropped because UniInfo has
    // already saved the one it will report.
    ErrClear();
    if (got <= 0) return NoValue;
    const std::span<const uint8_t> bytes(head, static_cast<size_t>(got));
    for (const FmtEntry &row : FFReadTable) {
        const FormatDescriptor &fmt = FFFormat(row.id);
        // The first match wins, so the table order decides between tests that accept the same
        // bytes. A short file hands Probe fewer than FmtProbeBytes bytes.
        if (row.id != skip && fmt.Built() && fmt.Probe && fmt.Probe(bytes)) return row.id;
    }
    return NoValue;
}

// Gives the width of the number field for an output whose name has no number: 20 frames give 2,
// and 0 gives 1.
int32_t DecimalDigits(int64_t n)
{
    int32_t d = 1;
    for (n = n < 0 ? -n : n; n >= 10; n /= 10) ++d;
    return d;
}

// Raises (6, code) for a name that does not fit a record: a cut name would
// name another file.
void RequireNameFits(std::string_view name, int32_t code, int32_t location)
{
    if (name.size() > static_cast<size_t>(FFTextMax)) {
        ErrSetFileName(name);
        ErrRaise(ecFile, code, location);
    }
}

// Runs a write that may prepare the file.  When that write fails after the
// movie file was created in it, the failing frame releases the module's
// record and files: the handle must forget them (it is back to unprepared).
template <class Body>
void PreparingWrite(UniFile &uf, Body &&body)
{
    // Read before the body runs, because UniCreateCheck_ sets Prepared inside it. A first save
    // that creates the movie and then fails is thus still reset, while a failure after an earlier
    // good write keeps the record, so UniClose still has a movie to close.
    const bool wasPrepared = uf.Prepared != 0;
    try {
        body();
    } catch (...) {
        if (!wasPrepared) {
            std::memset(&uf.Mvi, 0, sizeof uf.Mvi);
            uf.Prepared = 0;
        }
        throw;
    }
}

}  // namespace

// A count below 2, 0 included, makes a still unless the format is always a movie. An id out of
// range never reaches FFFormat and gives ukNone, which UniOpen and the first write reject.
int32_t UniGetKind(FileFmtID id, int32_t frames)
{
    if (id <= 0 || id > FFMaxID) return ukNone;
    switch (FFFormat(id).Kind) {
    case FmtKind::Movie:
        return ukMovie;
    case FmtKind::MovieWhenMany:
        return frames < 2 ? ukStill : ukMovie;
    case FmtKind::Still:
        break;
    }
    return frames < 2 ? ukStill : ukSequence;
}

bool UniInfo(std::string_view name, UniFileInfo &info, int32_t maxFiles, bool allowNeg, ErrSaved *failure)
{
    bool described = false, keepError = false;
    MonitoredTop("DadOrov.UniInfo", [&] {
        // Cleared before anything can be raised, so a failed call leaves no fields of an earlier
        // description, though Fmt may already be set.
        std::memset(&info, 0, sizeof info);
        keepError = true;
        RequireNameFits(name, 1, locInfoName);
        keepError = false;
        const std::string file(name);
        info.Fmt = FFGetID(file, ffRead);
        FmtInfo fi;
        bool ok = TryInfo(file, info.Fmt, fi);
        // Saved now because probing clears the error record; it is raised again below when no
        // better format turns up.
        const ErrSaved first = ErrSave();
        if (!ok && first.code == ErrCode(MovieFmtErr::Write)) {
            // No format for the extension: final, no probing.
            keepError = true;
            ErrRaise(MovieFmtErr::Write, locInfoExt);
        }
        // A call that succeeds but finds neither picture nor sound is probed as well.
        if (!ok || (!fi.HasVideo && !fi.HasAudio)) {
            // The first bytes of the file name the format whose parser runs.
            FmtInfo probe;
            const FileFmtID found = ProbeContent_(file, info.Fmt);
            // Matching first bytes are not enough: the found format's parser must also succeed and
            // report video or audio before it replaces the extension's format.
            const bool better = found != NoValue && TryInfo(file, found, probe) && (probe.HasVideo || probe.HasAudio);
            if (better) {
                info.Fmt = found;
                fi = probe;
            }
            // Nothing fits better: the extension's own answer stands.
            ErrClear();
            if (!better && !ok) ErrRaiseSaved(first, locInfoWarn);
        }
        FFSetText(info.Name, name);
        TakeInfo(info, fi);
        info.Kind = UniGetKind(info.Fmt, info.FrameCount);

        std::string prefix, ext;
        int32_t digits = 0;
        int64_t number = 0;
        // The described file counts as member 1. With clip0007.tga and maxFiles 3 the loop tries
        // 0008 and 0009; if 0009 is missing or has other dimensions, count ends at 2. A gap ends
        // the run even when higher numbers exist.
        if (info.Kind == ukStill && maxFiles > 1 && SeqSplit(name, allowNeg, prefix, digits, number, ext)) {
            int32_t count = 1;
            while (count < maxFiles) {
                int64_t size = 0;
                if (!SeqCheck(prefix, ext, number + count, size, info, digits)) break;
                info.FileSize += size;
                ++count;
            }
            if (count > 1) {
                // Stored only after the loop: SeqCheck compares against info and needs FrameCount
                // 1 there, so a count set after member 2 would make member 3 fail.
                info.Kind = ukSequence;
                info.FrameCount = count;
                FFSetText(info.Seq.Prefix, prefix);
                FFSetText(info.Seq.Ext, ext);
                info.Seq.First = number;
                info.Seq.Count = count;
                info.Seq.Digits = digits;
            }
        }

        // Worked out after the sequence search so that the frame count covers the members. The
        // leading double keeps the product from overflowing 32 bits: 1000 frames of 1920 x 1080 x
        // 3 bytes come to 6220800000.
        info.VideoBytes = double(info.Width) * info.Height * info.BytesPerPixel * info.FrameCount;
        info.Duration = FramesToSeconds(info.FrameCount, info.FrameRate);
        // These replace the values copied from the format, so that they agree with WavePCM.
        // BlockAlign must be set before SndBytes, and SampleRate before SndDuration.
        info.SampleRate = info.WavePCM.nSamplesPerSec;
        info.Channels = info.WavePCM.nChannels;
        info.BitsPerSample = info.WavePCM.wBitsPerSample;
        info.BlockAlign = info.WavePCM.nBlockAlign;
        info.SndBytes = double(info.SampleCount) * info.BlockAlign;
        info.SndDuration = FramesToSeconds(info.SampleCount, info.SampleRate);
        described = true;
    });
    // described is set as the last step of the body, so success needs both an empty error record
    // and a body that ran to its end.
    if (ErrNone() && described) return true;
    if (failure) *failure = ErrSave();
    // An unknown extension and a name too long for the record keep their
    // error; any other failure becomes the warning "File not exist.".
    if (!keepError) {
        ErrClear();
        ErrWarn(FileErr::NotExist, locInfoWarn);
    }
    return false;
}

void UniOpen(UniFile &uf, const UniFileInfo &info)
{
    Monitored("DadOrov.UniOpen", [&] {
        std::memset(&uf, 0, sizeof uf);
        uf.Fmt = info.Fmt;
        uf.Kind = info.Kind;
        uf.Reading = -1;
        std::memcpy(uf.Name, info.Name, sizeof uf.Name);
        CopyBlocks(uf, info);
        uf.VideoAccess = info.VideoReadable;
        uf.AudioAccess = info.AudioReadable;
        switch (uf.Kind) {
        // Nothing is opened here for stills and sequences; UniImgLoad goes to the named file at
        // each call. A movie stays open in uf.Mvi until UniClose.
        case ukStill:
            break;
        case ukSequence:
            uf.Seq = info.Seq;
            break;
        case ukMovie:
            MviOpen(uf.Mvi, std::string(TextOf(uf.Name)), uf.Fmt);
            break;
        default:
            // Cleared before the raise, so that a later UniClose finds ukNone and does not raise
            // for the bad kind again.
            std::memset(&uf, 0, sizeof uf);
            ErrRaise(UniErr::Protocol, locOpenKind);
        }
    });
}

void UniImgLoad(UniFile &uf, Qimg *img, int32_t frame, int32_t mode)
{
    Monitored("DadOrov.UniImgLoad", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locLoadArgs);
        if (!uf.VideoAccess) ErrRaise(MovieErr::NotSupported, locLoadAccess);
        switch (uf.Kind) {
        case ukStill:
            // frame and mode play no part here: a still is loaded afresh from its file at each
            // call.
            ImgLoad(std::string(TextOf(uf.Name)), img, uf.Fmt);
            uf.CurFrame = 1;
            break;
        case ukSequence: {
            // 0 asks for the frame after the last one loaded.
            const int32_t n = frame == 0 ? uf.CurFrame + 1 : frame;
            if (n < 1 || n > uf.Seq.Count) ErrRaise(MovieErr::End, locLoadEnd);
            ImgLoad(SeqName(uf.Seq, n), img, uf.Fmt);
            // Moved on only after the load succeeded, so a failed request with frame 0 can be
            // repeated for the same member. On a newly opened handle CurFrame is 0, and frame 0
            // loads member 1.
            uf.CurFrame = n;
            break;
        }
        case ukMovie:
            MviImgLoad(uf.Mvi, img, frame, mode);
            uf.CurFrame = MviCurFrame(uf.Mvi);
            break;
        default:
            ErrRaise(UniErr::Protocol, locLoadKind);
        }
    });
}

void UniSndLoad(UniFile &uf, SndBuf *snd, int32_t start, int32_t mode, int32_t count)
{
    Monitored("DadOrov.UniSndLoad", [&] {
        if (!uf.AudioAccess) ErrRaise(MovieErr::NotSupported, locSndAccess);
        if (uf.Kind != ukMovie) ErrRaise(UniErr::Protocol, locSndKind);
        MviSndLoad(uf.Mvi, snd, start, mode, count);
        uf.CurSample = MviCurSample(uf.Mvi);
    });
}

void UniCreate(UniFile &uf, std::string_view name)
{
    Monitored("DadOrov.UniCreate", [&] {
        // Wipes the whole handle, so the setters must be called after this. No file is created
        // yet, and Prepared stays 0 until the first write.
        std::memset(&uf, 0, sizeof uf);
        RequireNameFits(name, 2, locCreateName);
        uf.Fmt = FFGetID(name, ffWrite);
        uf.Kind = UniGetKind(uf.Fmt, 1);
        FFSetText(uf.Name, name);
        uf.FrameCount = 1;
    });
}

void UniSetFrameCount(UniFile &uf, int32_t frames)
{
    uf.FrameCount = frames;
    uf.Kind = UniGetKind(uf.Fmt, frames);
}

void UniSetFrameRate(UniFile &uf, double rate)
{
    uf.FrameRate = rate;
}

void UniSetInterleave(UniFile &uf, int32_t frames)
{
    uf.Interleave = frames;
}

void UniSetSaveOptions(UniFile &uf, const FFSaveOpts &opts)
{
    uf.SaveOpts = opts;
    // The format given here replaces the one UniCreate took from the name. Kind keeps its old
    // value until UniSetFrameCount or UniCreateCheck_ derives it again.
    uf.Fmt = opts.Fmt;
}

void UniAddCustomInfo(UniFile &uf, std::string_view key, std::string_view value)
{
    // Entries beyond UniCustomMax are dropped without an error. The list is read once, when the
    // movie is created, so later additions have no effect on it.
    if (uf.CustomCount >= UniCustomMax) return;
    // A short key is filled up with blanks and a long one is cut: AB becomes A, B, blank, blank.
    char k[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < key.size(); ++i) k[i] = key[i];
    UniCustomEntry &e = uf.Custom[uf.CustomCount++];
    e.Key = FourCC(k[0], k[1], k[2], k[3]);
    FFSetText(e.Value, value);
}

void UniCreateCheck_(UniFile &uf)
{
    Monitored("DadOrov.UniCreateCheck_", [&] {
        PreparingWrite(uf, [&] {
            if (uf.Prepared) return;
            uf.Kind = UniGetKind(uf.Fmt, uf.FrameCount);
            const int32_t flags = FFGetFlags(uf.Fmt, ffWrite);
            uf.VideoAccess = FFFlag(flags != NoValue && (flags & ffVideo) != 0);
            uf.AudioAccess = FFFlag(flags != NoValue && (flags & ffAudio) != 0);
            // A movie takes its settings at create: the hand-over and the
            // create go together (stills take theirs at each save).
            std::unique_lock settings(FmtSettingsLock());
            if (uf.SaveOpts.Valid) FFSaveHandOver(uf.SaveOpts);
            switch (uf.Kind) {
            case ukStill:
            case ukSequence: {
                std::string prefix, ext;
                int32_t digits = 0;
                int64_t number = 0;
                const bool numbered = SeqSplit(TextOf(uf.Name), false, prefix, digits, number, ext);
                // A numbered name makes a sequence even for one frame, so a second save to
                // clip0001.tga goes to clip0002.tga. A plain clip.tga with 20 frames splits into
                // clip and .tga and is numbered from 00.
                if (numbered || uf.FrameCount > 1) {
                    uf.Kind = ukSequence;
                    std::memset(&uf.Seq, 0, sizeof uf.Seq);
                    FFSetText(uf.Seq.Prefix, prefix);
                    FFSetText(uf.Seq.Ext, ext);
                    uf.Seq.First = numbered ? number : 0;
                    uf.Seq.Digits = numbered ? digits : DecimalDigits(uf.FrameCount);
                }
                break;
            }
            case ukMovie: {
                MviCreate(uf.Mvi, std::string(TextOf(uf.Name)), uf.FrameRate, uf.Interleave, uf.FrameCount);
                for (int32_t i = 0; i < uf.CustomCount; ++i)
                    MviSetAviCustomInfo(uf.Mvi, uf.Custom[i].Key, std::string(TextOf(uf.Custom[i].Value)));
                break;
            }
            default:
                ErrRaise(UniErr::Protocol, locCheckKind);
            }
            // Set last, so that a raise above leaves the handle unprepared and the next write
            // prepares it from the start.
            uf.Prepared = -1;
        });
    });
}

namespace {

bool FileIdOf(const std::string &name, UniFileId &id)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    // Device and inode identify the file itself, so two paths that lead to it through a link
    // compare equal.
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

// How the first write numbers a still output: false for a single file.
bool OutputNumbering_(const UniFile &uf, std::string &prefix, std::string &ext, int32_t &digits, int64_t &first)
{
    const std::string name(TextOf(uf.Name));
    const bool numbered = SeqSplit(name, false, prefix, digits, first, ext);
    if (numbered) return true;
    if (uf.FrameCount <= 1) return false;
    first = 0;
    digits = DecimalDigits(uf.FrameCount);
    return true;
}

}  // namespace

std::vector<UniFileId> UniOutputFiles(const UniFile &uf)
{
    std::vector<UniFileId> ids;
    const std::string name(TextOf(uf.Name));
    if (name.empty()) return ids;
    std::string prefix, ext;
    int32_t digits = 0;
    int64_t first = 0;
    UniFileId id{};
    if (UniGetKind(uf.Fmt, uf.FrameCount) == ukMovie || !OutputNumbering_(uf, prefix, ext, digits, first)) {
        if (FileIdOf(name, id)) ids.push_back(id);
        return ids;
    }
    constexpr int64_t MostMembers = 100000;
    // The walk ends at the first number without a file, so members behind a gap are not listed;
    // UniWritesOver looks those up by number.
    for (int64_t k = first; k < first + MostMembers && FileIdOf(SeqNumberName(prefix, ext, k, digits), id); ++k)
        ids.push_back(id);
    return ids;
}

bool UniWritesOver(const UniFile &uf, const std::vector<UniFileId> &outputs, const std::string &path)
{
    UniFileId src{};
    if (!FileIdOf(path, src)) return false;
    for (const UniFileId &id : outputs)
        if (id == src) return true;
    std::string prefix, ext, srcPrefix, srcExt;
    int32_t digits = 0, srcDigits = 0;
    int64_t first = 0, number = 0;
    if (UniGetKind(uf.Fmt, uf.FrameCount) == ukMovie || !OutputNumbering_(uf, prefix, ext, digits, first)) return false;
    // Finds a member behind a gap. With output clip0001.tga and only 0001 and 0005 on disk,
    // outputs holds the first alone, but a path numbered 5 leads to clip0005.tga, which is
    // compared by identity.
    if (!SeqSplit(path, false, srcPrefix, srcDigits, number, srcExt) || number < first) return false;
    UniFileId member{};
    return FileIdOf(SeqNumberName(prefix, ext, number, digits), member) && member == src;
}

void UniImgSave(UniFile &uf, Qimg *img)
{
    Monitored("DadOrov.UniImgSave", [&] {
        PreparingWrite(uf, [&] {
            if (!img) ErrRaise(ImgErr::InitFunction, locSaveArgs);
            if (!ImgValid(img)) ErrRaise(ImgErr::DataCorrupted, locSaveArgs);
            // A file opened for reading is never written over.
            if (uf.Reading) ErrRaise(MovieErr::Write, locSaveAccess);
            // The first image fixes the size and depth of the output; later images are converted
            // to them.
            if (!uf.VideoFmtSet) {
                uf.Width = img->Width;
                uf.Height = img->Height;
                uf.BitsPerPixel = img->Bpp;
                uf.BytesPerPixel = BytesOf(img->Bpp);
                uf.VideoFmtSet = -1;
            }
            // Must run before the test of VideoAccess, which it sets from the format's flags.
            UniCreateCheck_(uf);
            if (!uf.VideoAccess) ErrRaise(MovieErr::NotSupported, locSaveAccess);
            // The caller's image is never changed: conversions go to a private copy.
            Qimg temp{};
            Qimg *cur = img;
            if (cur->Bpp != uf.BitsPerPixel) {
                ImgConvBpp(cur, &temp, uf.BitsPerPixel);
                cur = &temp;
            }
            if (cur->Width != uf.Width || cur->Height != uf.Height) {
                // After a depth conversion cur is already &temp, so ImgResize has to accept one
                // image as both source and target.
                ImgResize(cur, &temp, uf.Width, uf.Height);
                cur = &temp;
                // Resizing works on 8 or 24 bits: bring the result back to the
                // file's depth.
                if (cur->Bpp != uf.BitsPerPixel) ImgConvBpp(cur, cur, uf.BitsPerPixel);
            }
            switch (uf.Kind) {
            case ukStill: {
                std::lock_guard settings(FmtSettingsLock());
                if (uf.SaveOpts.Valid) FFSaveHandOver(uf.SaveOpts);
                ImgSave(std::string(TextOf(uf.Name)), cur, uf.Fmt);
                uf.CurFrame = 1;
                break;
            }
            case ukSequence: {
                // Name becomes that of the first member, such as clip00.tga for clip.tga. If the
                // first save then fails, splitting the new name again gives the same numbering.
                if (uf.Seq.Count == 0) FFSetText(uf.Name, SeqName(uf.Seq, 1));
                // A still writer reads its switches while it saves: this
                // file's settings are handed over again for each member.
                std::lock_guard settings(FmtSettingsLock());
                if (uf.SaveOpts.Valid) FFSaveHandOver(uf.SaveOpts);
                ImgSave(SeqName(uf.Seq, int64_t{uf.Seq.Count} + 1), cur, uf.Fmt);
                // Raised only after the save, so a member that failed has its number used again by
                // the next call.
                ++uf.Seq.Count;
                uf.CurFrame = uf.Seq.Count;
                break;
            }
            case ukMovie:
                MviImgSave(uf.Mvi, cur);
                uf.CurFrame = MviCurFrame(uf.Mvi);
                break;
            default:
                ErrRaise(UniErr::Protocol, locSaveKind);
            }
            // cur is the caller's image when nothing was converted, and that one must not be freed
            // here.
            if (cur == &temp) ImgFree(&temp);
        });
    });
}

void UniSndSave(UniFile &uf, SndBuf *snd)
{
    Monitored("DadOrov.UniSndSave", [&] {
        PreparingWrite(uf, [&] {
            if (!snd) ErrRaise(AudErr::InvalidFormat, locSndSaveArgs);
            if (uf.Reading) ErrRaise(MovieErr::Write, locSndSaveAccess);
            // Only the first buffer describes the output's sound; later buffers leave these fields
            // as they are.
            if (!uf.AudioFmtSet) {
                uf.SampleRate = snd->Format.nSamplesPerSec;
                uf.Channels = snd->Format.nChannels;
                uf.BitsPerSample = snd->Format.wBitsPerSample;
                uf.BlockAlign = snd->Format.nBlockAlign;
                uf.WavePCM = snd->Format;
                uf.AudioFmtSet = -1;
            }
            UniCreateCheck_(uf);
            if (!uf.AudioAccess) ErrRaise(MovieErr::NotSupported, locSndSaveAccess);
            // Tested after UniCreateCheck_, which may change Kind when it prepares the handle.
            if (uf.Kind != ukMovie) ErrRaise(UniErr::Protocol, locSndSaveKind);
            MviSndSave(uf.Mvi, snd);
            uf.CurSample = MviCurSample(uf.Mvi);
        });
    });
}

void UniClose(UniFile &uf)
{
    Monitored("DadOrov.UniClose", [&] {
        // Kept in a local because the handle is wiped before the kind is checked.
        const int32_t kind = uf.Kind;
        try {
            if (kind == ukMovie) MviClose(uf.Mvi);
        } catch (...) {
            // Wiped even when closing fails, so a second UniClose does not reach the movie layer
            // with the same record.
            std::memset(&uf, 0, sizeof uf);
            throw;
        }
        std::memset(&uf, 0, sizeof uf);
        // A wiped handle has kind ukNone, which passes this check, so closing it once more raises
        // nothing.
        if (kind < ukNone || kind > ukMovie) ErrRaise(UniErr::Protocol, locCloseKind);
    });
}

}  // namespace rix
