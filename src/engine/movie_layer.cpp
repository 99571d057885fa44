/*
 * Passes each call on a movie or sound handle to the module that the file's format selects.
 * MviOpen and MviCreate find the module, and Start allocates its zeroed record, runs the module's
 * routine and sets Module last. A Module that is not null therefore marks a usable handle, and the
 * other calls test it before they touch Rec. MviClose ends the cycle by freeing the record and
 * clearing the handle.
 */
#include "engine/movie_layer.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"

namespace rix {

namespace {

enum : int32_t {
    locOpen = 1,
    locOpenAlloc = 2,
    locCreate = 3,
    locCreateAlloc = 4,
    locLoadEnd = 5,
    locLoadNone = 6,
    locSaveWrite = 7,
    locSaveReadOnly = 8,
    locSaveNone = 9,
    locSndNone = 10,
    locSndWrite = 11,
    locSndArgs = 12,
    locImgArgs = 13
};

void Clear(MviFile &mf)
{
    std::memset(&mf, 0, sizeof mf);
}

// Allocates the module's record and runs open or create on it; on failure
// the handle is cleared (the frames have released the record and whatever
// the module acquired).
template <class Body>
void Start(MviFile &mf, FileFmtID id, const MovieModule *mod, const char *blockName, int32_t location, Body &&body)
{
    try {
        mf.Fmt = id;
        // A module that states no record size still gets a block of one byte, so Rec can be
        // allocated and freed in the same way for all modules.
        const int64_t size = mod->RecordSize > 0 ? mod->RecordSize : 1;
        MemAlloc(mf.Rec, size, location, blockName);
        std::memset(mf.Rec, 0, static_cast<size_t>(size));
        body();
        // Set only after the body has succeeded, so no call can reach a module through a
        // half-opened record.
        mf.Module = mod;
    } catch (...) {
        Clear(mf);
        throw;
    }
}

}  // namespace

void MviOpen(MviFile &mf, const std::string &name, FileFmtID id, int32_t flags)
{
    Monitored("DadOrov.MviOpen", [&] {
        // The handle may hold anything on entry, but its old content is dropped without being
        // closed: a file still open in it must go through MviClose first.
        Clear(mf);
        if (id == NoValue) id = FFGetID(name, ffRead);
        // A format without a read row (the MPEG audio writer) is read under
        // another identifier.
        const FormatDescriptor &fmt = FFFormat(id);
        const MovieModule *mod = fmt.Readable() ? fmt.Movie : nullptr;
        if (!mod || !mod->Open) ErrRaise(MovieErr::InvalidFormat, locOpen);
        Start(mf, id, mod, mod->OpenName, locOpenAlloc, [&] { mod->Open(mf.Rec, name, flags); });
    });
}

void MviCreate(MviFile &mf, const std::string &name, double rate, int32_t interleave, int32_t frames)
{
    Monitored("DadOrov.MviCreate", [&] {
        Clear(mf);
        // The extension alone chooses the format of a new file; there is no identifier to override
        // it.
        const FileFmtID id = FFGetID(name, ffWrite);
        const MovieModule *mod = FFFormat(id).Movie;
        if (!mod || !mod->Create) ErrRaise(MovieErr::InvalidFormat, locCreate);
        Start(mf, id, mod, mod->CreateName, locCreateAlloc,
              [&] { mod->Create(mf.Rec, name, rate, interleave, frames); });
    });
}

void MviImgLoad(MviFile &mf, Qimg *img, int32_t frame, int32_t mode)
{
    Monitored("DadOrov.MviImgLoad", [&] {
        const MovieModule *mod = mf.Module;
        if (!mod) ErrRaise(MovieErr::InvalidFormat, locLoadNone);
        if (!img) ErrRaise(ImgErr::InitFunction, locImgArgs);
        // Loading from a file that is being written is no error; the image is left as it was.
        if (mod->Writing(mf.Rec)) return;
        // Tested before the support for images, so the end of the file is reported first. With 100
        // frames, frame 100 is passed on and 101 raises End.
        if (frame > mod->FrameCount(mf.Rec)) ErrRaise(MovieErr::End, locLoadEnd);
        if (!mod->ImgLoad) ErrRaise(MovieErr::NotSupported, locLoadNone);
        mod->ImgLoad(mf.Rec, img, frame, mode);
    });
}

void MviSndLoad(MviFile &mf, SndBuf *snd, int32_t start, int32_t mode, int32_t count)
{
    Monitored("DadOrov.MviSndLoad", [&] {
        const MovieModule *mod = mf.Module;
        if (!mod) ErrRaise(MovieErr::InvalidFormat, locSndNone);
        if (!snd) ErrRaise(AudErr::InvalidFormat, locSndArgs);
        // A module without sound answers with zero samples instead of an error, so a caller can
        // read it like a file whose sound has ended.
        if (!mod->SndLoad) {
            snd->Samples = 0;
            return;
        }
        mod->SndLoad(mf.Rec, snd, start, mode, count);
    });
}

void MviSetAviCustomInfo(MviFile &mf, int32_t key, const std::string &value)
{
    Monitored("DadOrov.MviSetAviCustomInfo", [&] {
        const MovieModule *mod = mf.Module;
        // Information for a file that is only read, or for a module without such fields, is
        // ignored.
        if (mod && mod->SetCustomInfo && mod->Writing(mf.Rec)) mod->SetCustomInfo(mf.Rec, key, value);
    });
}

void MviImgSave(MviFile &mf, Qimg *img)
{
    Monitored("DadOrov.MviImgSave", [&] {
        const MovieModule *mod = mf.Module;
        // Unlike loading in the wrong mode, saving to a handle not opened for writing raises an
        // error, as the frame would otherwise be lost unnoticed.
        if (!mod || !mod->Writing(mf.Rec)) ErrRaise(MovieErr::Write, locSaveWrite);
        if (!FFFormat(mf.Fmt).Writable()) ErrRaise(MovieErr::InvalidFormat, locSaveReadOnly);
        if (!mod->ImgSave) ErrRaise(MovieErr::NotSupported, locSaveNone);
        mod->ImgSave(mf.Rec, img);
    });
}

void MviSndSave(MviFile &mf, SndBuf *snd)
{
    Monitored("DadOrov.MviSndSave", [&] {
        const MovieModule *mod = mf.Module;
        if (!mod || !mod->Writing(mf.Rec)) ErrRaise(MovieErr::Write, locSndWrite);
        if (!mod->SndSave) ErrRaise(MovieErr::NotSupported, locSndNone);
        mod->SndSave(mf.Rec, snd);
    });
}

void MviClose(MviFile &mf)
{
    Monitored("DadOrov.MviClose", [&] {
        const MovieModule *mod = mf.Module;
        // With nothing open there is no record to free, so closing a handle twice has no further
        // effect.
        if (!mod) {
            Clear(mf);
            return;
        }
        // The record is freed and the handle cleared even when the module's
        // close fails (a header that could not be completed).
        try {
            // The module closes first because it still needs its record; freeing comes after.
            mod->Close(mf.Rec);
        } catch (...) {
            MemFreeP(mf.Rec);
            Clear(mf);
            throw;
        }
        MemFreeP(mf.Rec);
        Clear(mf);
    });
}

int32_t MviFrameCount(const MviFile &mf)
{
    // Rec is null without a module, so the test must come before the call.
    return mf.Module ? mf.Module->FrameCount(mf.Rec) : 0;
}

int32_t MviCurFrame(const MviFile &mf)
{
    return mf.Module ? mf.Module->CurFrame(mf.Rec) : 0;
}

int32_t MviCurSample(const MviFile &mf)
{
    return mf.Module ? mf.Module->CurSample(mf.Rec) : 0;
}

bool MviWriting(const MviFile &mf)
{
    return mf.Module && mf.Module->Writing(mf.Rec);
}

}  // namespace rix
