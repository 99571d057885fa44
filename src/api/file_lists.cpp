// File lists: the names that wildcard patterns match, filtered by what each
// file carries, with statistics of their frames and sound; and the quick
// conversion of two such lists in one call.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "api/call_frame.h"
#include "api/driver.h"
#include "core/memory.h"
#include "core/per_thread.h"
#include "core/utils.h"
#include "engine/format_registry.h"
#include "engine/universal_file.h"
#include "platform/file_enum.h"
#include "platform/kernel.h"

// The host's file list.  The names are kept in one tracked text block, zero
// after each name, with a tracked table of their offsets, so that a list of
// any length costs two registry entries.
struct RixList {
    int32_t count;
    char *text;
    // Bytes used in text, the zeros included; it is also the offset at which the next name goes.
    int64_t textLen;
    // Offsets and not pointers, so the table stays valid when AppendName gets a larger text block.
    int64_t *offsets;
    int32_t frames;
    // resX and resY come from one file, the one with the largest area; they are not separate
    // maxima.
    int32_t resX, resY, bpp;
    double fps;
    int32_t samples;
    int32_t audFreq, audChan, audBits;
};

namespace rix::api {

namespace {

enum : int32_t {
    locListAlloc = 3067,
    locNames = 3068,
    locOffsets = 3069,
    locQCVideo = 3571,
    locQCAudio = 3585,
    locQCInputs = 3586
};
// FilterNone contains the bits of FilterByExt, so Examine has to test for it first.
constexpr int32_t FilterNone = 0x7FFFFFFF;
constexpr int32_t FilterByExt = 0x70000000;

// The values set here are floors: Examine only raises them. A rate of 0 means that no file has
// given one yet, which FilesCollect looks for at its end.
void FilesInit(RixList &l)
{
    std::memset(&l, 0, sizeof l);
    l.resX = 4;
    l.resY = 4;
    l.bpp = 8;
    l.fps = 0;
    l.audFreq = 8000;
    l.audChan = 1;
    l.audBits = 8;
}

void FilesDone(RixList &l)
{
    MemFreeP(l.text);
    MemFreeP(l.offsets);
    l.count = 0;
    l.textLen = 0;
}

// Appends one name and its offset. Each block grows to twice what is needed: with 9-character
// names the first needs 10 bytes and gets 20, the second fits, the third needs 30 and gets 60. The
// code relies on MemAlloc keeping the old contents.
void AppendName(RixList &l, const std::string &name)
{
    const int64_t need = l.textLen + static_cast<int64_t>(name.size()) + 1;
    if (MemBlockSize(l.text) < need) ApiCheck(MemAlloc(l.text, need * 2, locNames, "rixmain.RixListAdd.names"));
    // Eight bytes an entry: the first name gets room for 2 offsets, the third for 6.
    if (MemBlockSize(l.offsets) < int64_t{l.count + 1} * 8)
        ApiCheck(MemAlloc(l.offsets, int64_t{l.count + 1} * 16, locOffsets, "rixmain.RixListAdd.offsets"));
    std::memcpy(l.text + l.textLen, name.c_str(), name.size() + 1);
    // textLen still holds the start of the new name here, so it may only advance afterwards.
    l.offsets[l.count++] = l.textLen;
    l.textLen = need;
}

// Cuts blanks and control characters from both ends. The unsigned comparison keeps bytes above
// 127, as in UTF-8 names, from counting as blanks. Text of blanks alone gives an empty string.
std::string Trim(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return std::string(s.substr(a, b - a));
}

bool Shares(int32_t filter, int32_t flags)
{
    return (filter & flags) != 0;
}

// Examines one file; true when it is accepted.
bool Examine(RixList &l, const std::string &name, int32_t filter)
{
    // Accepted without being opened, so the file adds nothing to the statistics; the same holds
    // for the extension test below.
    if (filter == FilterNone) return true;
    if (filter & FilterByExt) {
        const FileFmtID id = FFGetID(name, ffRead);
        if (id == NoValue) return false;
        // FilterByExt alone takes any readable format; with further bits set, the format must
        // share one of them.
        return filter == FilterByExt || Shares(filter, FFGetFlagsFor(name, id, ffRead));
    }
    UniFileInfo info;
    // The limit of 1 examines the file by itself and not as the start of a numbered sequence.
    if (!UniInfo(name, info, 1, false)) return false;
    const int32_t flags = FFGetFlagsFor(name, info.Fmt, ffRead);
    if (flags == NoValue) return false;
    // A filter of 0 accepts any recognised format, and the stream tests below then do not apply
    // either.
    if (filter != 0 && !Shares(filter, flags)) return false;
    const bool images = info.HasVideo && info.VideoReadable && info.Width != 0 && info.Height != 0;
    const bool sound = info.HasAudio && info.AudioReadable && info.SampleRate != 0;
    // Together with the next test this means that a filter naming both pictures and sound needs
    // both streams to be readable.
    if (Shares(filter, ffStill | ffVideo) && !images) return false;
    if (Shares(filter, ffSound | ffAudio) && !sound) return false;
    // The last rejection. The statistics change only below it, so a refused file leaves no trace
    // in them.
    if (!ErrNone()) return false;
    if (images) {
        l.frames += info.FrameCount;
        // Compared by area, in 64 bits so that the product cannot overflow: after 640x480
        // (307200), a file of 720x400 (288000) changes nothing.
        if (int64_t{l.resX} * l.resY < int64_t{info.Width} * info.Height) {
            l.resX = info.Width;
            l.resY = info.Height;
        }
        // Limited to 24: a 32-bit file gives 24.
        if (l.bpp < info.BitsPerPixel) l.bpp = ClampInt(info.BitsPerPixel, 8, 24);
        if (info.FrameRate > l.fps) l.fps = info.FrameRate;
    }
    // Depends on what the file carries and not on the filter, so a movie accepted for its pictures
    // also adds its samples.
    if (sound) {
        l.samples += info.SampleCount;
        const int32_t r = static_cast<int32_t>(RoundEven(info.SampleRate));
        // A rate of 96000 is stored as 44100, and one below 8000 leaves the floor.
        if (l.audFreq < r) l.audFreq = ClampInt(r, 8000, 44100);
        if (l.audChan < info.Channels) l.audChan = ClampInt(info.Channels, 1, 2);
        if (l.audBits < info.BitsPerSample) l.audBits = ClampInt(info.BitsPerSample, 8, 16);
    }
    return true;
}

// Adds the files that match one pattern and returns how many names remain once equal ones are
// dropped. Sorting covers this pattern's names alone, so the list keeps the order in which the
// patterns were given.
int32_t FilesAddBlock(RixList &l, const std::string &pattern, int32_t filter)
{
    TraceScope scope("rixmain._RixFilesAddBlock");
    ApiLine("AddBlock");
    const std::string full = platform::FullPath(pattern);
    // Splits at the last separator: /clips/a*.avi gives the directory /clips/ and the mask a*.avi.
    // FindFiles returns bare names, so dir must end in a separator for the joining below.
    const size_t cut = full.find_last_of(platform::PathSep);
    const std::string dir = AddBS(full.substr(0, cut));
    const std::string mask = full.substr(cut + 1);
    std::vector<std::string> accepted;
    for (const std::string &entry : platform::FindFiles(dir, mask)) {
        const std::string name = dir + entry;
        // Caught for each file, so one that throws is left out and the search goes on with the
        // next.
        try {
            if (Examine(l, name, filter)) {
                ApiLine("  ", name);
                accepted.push_back(name);
            }
        } catch (...) {
            CatchApiException();
            GetApiStatus();
        }
    }
    // Sorted case-insensitively; a name equal to one already there is dropped.
    auto less = [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    std::sort(accepted.begin(), accepted.end(), less);
    // unique compares neighbours only, so it needs the sort above with the same case-insensitive
    // order.
    accepted.erase(
        std::unique(accepted.begin(), accepted.end(),
                    [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }),
        accepted.end());
    for (const std::string &name : accepted) AppendName(l, name);
    return static_cast<int32_t>(accepted.size());
}

// Takes patterns separated by semicolons and trims each, so "a*.avi; b*.avi" gives two searches
// and empty parts are skipped. Statistics add to those of earlier calls on the same list.
int32_t FilesCollect(RixList &l, const char *fs, int32_t filter)
{
    TraceScope scope("rixmain._RixFilesCollect");
    ApiLine("FilesCollect (init)");
    const std::string text = Trim(fs);
    int32_t added = 0;
    int32_t pos = 1;
    std::string block;
    while (GetNextBlock(text, ";", block, pos)) {
        const std::string part = Trim(block);
        if (!part.empty()) added += FilesAddBlock(l, part, filter);
    }
    // No file gave a rate. PrepareOutput refuses a movie whose rate is not above 0, so a usable
    // one is set.
    if (SameFloat(l.fps, 0)) l.fps = 30.0;
    ApiLine("FilesCollect (done): frames=", LogInt(l.frames), ", resX=", LogInt(l.resX), ", resY=", LogInt(l.resY),
            ", bpp=", LogInt(l.bpp), ", fps=", LogFloat(l.fps), ", samples=", LogInt(l.samples),
            ", audFreq=", LogInt(l.audFreq), ", audChan=", LogInt(l.audChan), ", audBits=", LogInt(l.audBits));
    return added;
}

// The lists of a quick conversion, read by its two source callbacks.
struct QuickState {
    // The source callbacks receive only the record and a block number, so the lists reach them
    // through here. RixQuickConvert sets both before it converts and clears them after freeing the
    // lists.
    RixList *video;
    RixList *audio;
};
// Each thread runs its own quick conversion.
QuickState &Quick()
{
    return PerThread<QuickState>::Get();
}

// Uses the block number as list index. SourceCallback raises it after each call, so the files
// follow in list order until RixListGetName leaves the buffer empty, which ends the source.
void QuickSource(RixRec *rec, int32_t blockNum, RixList *list, int32_t location, const char *name)
{
    char *buffer = nullptr;
    // Returning without naming a source also ends it: SourceCallback finds SrcKind still at
    // NoValue.
    if (MemAlloc(buffer, 264, location, name, mkText) != 0) return;
    RixListGetName(list, blockNum, buffer);
    if (!buffer[0])
        RixSrcFinished(rec);
    else
        RixSrcSetFile(rec, buffer);
    // Can go at once, since the library keeps its own copy of the source name.
    MemFreeP(buffer);
}

void RIXAPI QCVideoSource(RixRec *rec, int32_t blockNum)
{
    QuickSource(rec, blockNum, Quick().video, locQCVideo, "rixmain._QC_VideoSource.pName");
}

void RIXAPI QCAudioSource(RixRec *rec, int32_t blockNum)
{
    QuickSource(rec, blockNum, Quick().audio, locQCAudio, "rixmain._QC_AudioSource.pName");
}

}  // namespace

double RixListGetFrameRate(RixList *list)
{
    return ApiCallR("rixmain.RixListGetFrameRate", 0.0, [&] { return ApiRequire(list)->fps; });
}

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" RixList *RIXAPI RixListAlloc(void)
{
    return ApiCallR<RixList *>("rixmain.RixListAlloc", nullptr, [] {
        RixList *l = nullptr;
        if (MemAlloc(l, sizeof(RixList), locListAlloc, "rixmain.RixListAlloc.listP") != 0)
            return static_cast<RixList *>(nullptr);
        FilesInit(*l);
        ApiLine("RixListAlloc: ", LogPtr(l));
        return l;
    });
}

extern "C" void RIXAPI RixListFree(RixList *list)
{
    ApiCall("rixmain.RixListFree", [&] {
        if (!list) return;
        ApiLine("RixListFree: ", LogPtr(list));
        // Before the list itself, which holds the only pointers to these blocks.
        FilesDone(*list);
        MemFreeP(list);
    });
}

// Returns the names added by this call, not the length of the list.
extern "C" int32_t RIXAPI RixListAdd(RixList *list, const char *fs, int32_t type)
{
    return ApiCallR("rixmain.RixListAdd", 0, [&] {
        ApiLine("RixListAdd: fs=", LogStr(fs), ", type=", LogHex(type));
        if (!fs) return 0;
        return FilesCollect(*ApiRequire(list), fs, type);
    });
}

extern "C" void RIXAPI RixListGetName(RixList *list, int32_t index, char *buffer)
{
    ApiCall("rixmain.RixListGetName", [&] {
        ApiLine("RixListGetName (init): ", LogInt(index));
        // Emptied first, so an index out of range yields an empty name, the end mark QuickSource
        // relies on.
        ApiRequire(buffer)[0] = '\0';
        const RixList &l = *ApiRequire(list);
        if (index < 0 || index >= l.count) return;
        const char *name = l.text + l.offsets[index];
        std::memcpy(buffer, name, std::strlen(name) + 1);
        ApiLine("RixListGetName (done): ", name);
    });
}

extern "C" int32_t RIXAPI RixListGetFileCount(RixList *list)
{
    return ApiCallR("rixmain.RixListGetFileCount", 0, [&] { return ApiRequire(list)->count; });
}

extern "C" int32_t RIXAPI RixListGetFrameCount(RixList *list)
{
    return ApiCallR("rixmain.RixListGetFrameCount", 0, [&] { return ApiRequire(list)->frames; });
}

extern "C" int32_t RIXAPI RixListGetMaxRes(RixList *list, int32_t *width, int32_t *height, int32_t *bpp)
{
    return ApiCall("rixmain.RixListGetMaxRes", [&] {
        const RixList &l = *ApiRequire(list);
        *ApiRequire(width) = l.resX;
        *ApiRequire(height) = l.resY;
        *ApiRequire(bpp) = l.bpp;
    });
}

extern "C" int32_t RIXAPI RixListGetSampleCount(RixList *list)
{
    return ApiCallR("rixmain.RixListGetSampleCount", 0, [&] { return ApiRequire(list)->samples; });
}

// Each value is a maximum of its own and may come from a different file: 44100 Hz mono 16-bit and
// 22050 Hz stereo 8-bit together give 44100, 2 and 16.
extern "C" int32_t RIXAPI RixListGetAudioFormat(RixList *list, int32_t *rate, int32_t *channels, int32_t *bits)
{
    return ApiCall("rixmain.RixListGetAudioFormat", [&] {
        const RixList &l = *ApiRequire(list);
        *ApiRequire(rate) = l.audFreq;
        *ApiRequire(channels) = l.audChan;
        *ApiRequire(bits) = l.audBits;
    });
}

extern "C" int32_t RIXAPI RixQuickConvert(const char *out, const char *vid, const char *aud, int32_t width,
                                          int32_t height, double frameRate)
{
    return ApiCall("rixmain.RixQuickConvert", [&] {
        ApiLine("RixQuickConvert: out=", LogStr(out), ", vid=", LogStr(vid), ", aud=", LogStr(aud));
        // The lists and the record are released on every path; the status
        // and error of the conversion survive the calls that release them.
        struct Release {
            RixRec *rec = nullptr;
            // Now runs explicitly after the conversion and again from the destructor; this makes
            // the second run do nothing.
            bool done = false;
            void Now()
            {
                if (done) return;
                done = true;
                if (rec) RixFree(rec);
                rec = nullptr;
                if (Quick().video) RixListFree(Quick().video);
                if (Quick().audio) RixListFree(Quick().audio);
                Quick() = {};
            }
            ~Release() { Now(); }
        } release;
        Quick().video = RixListAlloc();
        Quick().audio = RixListAlloc();
        if (!Quick().video || !Quick().audio) throw ApiNilArgument{};
        // A null name goes in as empty text, because RixListAdd returns at once on null, while
        // empty text still reaches the step in FilesCollect that sets the default rate read below.
        const int32_t videos = RixListAdd(Quick().video, vid ? vid : "", ffVideo);
        const int32_t sounds = RixListAdd(Quick().audio, aud ? aud : "", ffAudio);
        // Inputs named but not found would convert nothing and report success.
        for (const auto &[names, found] : {std::pair{vid, videos}, std::pair{aud, sounds}}) {
            // A null or empty name means that this side is not wanted, which is no error.
            if (names && *names && found == 0) {
                ErrSetFileName(names);
                ErrSetFileReason(ENOENT);
                ErrRaise(FileErr::Open, locQCInputs);
            }
        }
        int32_t w = 0, h = 0, bpp = 0;
        RixListGetMaxRes(Quick().video, &w, &h, &bpp);
        const double rate = RixListGetFrameRate(Quick().video);
        // NoValue asks for the value found in the video list.
        if (width == NoValue) width = w;
        if (height == NoValue) height = h;
        if (SameFloat(frameRate, NoValue)) frameRate = rate;
        int32_t aRate = 0, aChan = 0, aBits = 0;
        RixListGetAudioFormat(Quick().audio, &aRate, &aChan, &aBits);
        release.rec = RixAlloc();
        RixRec *rec = release.rec;
        if (!rec) throw ApiNilArgument{};
        RixSetFrameRate(rec, frameRate);
        RixSetResolution(rec, width, height);
        RixSetBpp(rec, bpp);
        RixForceCompatibility(rec, RIX_TRUE);
        RixSetAudioFormat(rec, aRate, aChan, aBits);
        const bool hasVid = vid && *vid, hasAud = aud && *aud;
        // A side without input gets no callback, and RunPasses then sets no source for it.
        if (hasVid) RixAssignVideoSource(rec, QCVideoSource);
        if (hasAud) RixAssignAudioSource(rec, QCAudioSource);
        RixSetOutputFile(rec, hasVid ? out : "", hasAud ? out : "");
        RixConvert(rec);
        // Copied before the release, whose API calls have a status of their own, and put back
        // after it. Leaving the release to the destructor would run those calls after the
        // restoring.
        const ApiStatusRec status = Api().status;
        const ErrorCode error = ErrLast();
        release.Now();
        Api().status = status;
        ErrRestore(error);
    });
}
