/*
 * Allocates, fills, edits and converts blocks of PCM samples held in a packed record. The editing
 * routines derive the block align of the format again, check that the sample count fits the block,
 * and then turn frame numbers into byte offsets. New memory comes through _sndalloc_ or GrowBlock,
 * which record the record's own pointer field as the owner of the block. Around such allocations a
 * guard in the calling routine empties the record if an exception passes through. Conversion uses
 * the WaveConv routines, for a whole buffer at once or in pieces with an SndConverter that keeps
 * its stream between calls.
 */
#include "sound/sound_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/error.h"
#include "core/memory.h"
#include "core/trace.h"
#include "core/utils.h"
#include "sound/wave_conv.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t {
    locAlloc = 1,
    locAllocNil = 2,
    locSilenceFormat = 3,
    locSilenceGrow = 4,
    locSilenceNil = 5,
    locJoinGrow = 6,
    locJoinNil = 7,
    locJoinFormat = 8,
    locJoinBuffer = 9,
    locMoveNil = 10,
    locMoveBuffer = 11,
    locDeleteNil = 12,
    locDeleteShrink = 13,
    locDeleteBuffer = 14,
    locConvertNil = 15,
    locConvertFormat = 16,
    locConvertBuffer = 17,
    locConvertSource = 18,
    locSilenceBuffer = 19
};

constexpr int32_t SilenceRate = 22050;

int64_t BlockAlignOf(const SndBuf *snd)
{
    return snd->Format.nBlockAlign;
}

// Widened before multiplying, since the product can exceed 32 bits: 1,000,000,000 frames of 4
// bytes come to 4,000,000,000. The result rests on nBlockAlign, so a stale align gives a wrong
// byte count.
int64_t BytesHeld(const SndBuf *snd)
{
    return static_cast<int64_t>(snd->Samples) * BlockAlignOf(snd);
}

// A buffer whose sample count does not fit its block, or that has samples
// without a block, cannot be read: report it rather than read past the block.
void RequireConsistent(const SndBuf *snd, int32_t location)
{
    if (snd->Samples < 0) ErrRaise(AudErr::General, location);
    const int64_t bytes = BytesHeld(snd);
    // A count of 0 passes whatever the pointer is, so an empty buffer needs no block. With
    // samples, 100 frames of 4 bytes need an AllocSize of at least 400.
    if (bytes > 0 && (!snd->SndData || bytes > snd->AllocSize)) ErrRaise(AudErr::General, location);
}

// SndBuf is a packed record that may lie at any address, so its block
// pointer is never bound to a reference: it is read and written by value and
// the block's owner is recorded by the field's address only.
void **DataOwner(SndBuf *snd)
{
    return reinterpret_cast<void **>(reinterpret_cast<char *>(snd) + offsetof(SndBuf, SndData));
}

// Allocates or resizes (keeping its bytes) the tracked block of snd.
void DataAlloc(SndBuf *snd, int64_t bytes, int32_t location, const char *name, const char *prefix)
{
    void **owner = DataOwner(snd);
    // With an aligned field the call stores the new address through owner, so snd->SndData needs
    // no assignment here.
    if (reinterpret_cast<uintptr_t>(owner) % alignof(void *) == 0) {
        _memalloc_(owner, bytes, location, mkResize, name, prefix);
        return;
    }
    void *p = snd->SndData;
    const bool tracked = MemTracked(p);
    // The block is lent to the local p, so that the new address is written to an aligned variable.
    // The owner goes back to the record's field on success and on failure alike; left at &p it
    // would refer to a stack frame that is gone.
    if (tracked) MemSetOwner(p, &p);
    try {
        _memalloc_(&p, bytes, location, mkResize, name, prefix);
    } catch (...) {
        if (tracked) MemSetOwner(p, owner);
        throw;
    }
    MemSetOwner(p, owner);
    snd->SndData = static_cast<uint8_t *>(p);
}

// Resizes the block of snd to bytes, keeping what it holds.  A block that is
// not tracked (the host's own) is copied into a new tracked one.
void GrowBlock(SndBuf *snd, int64_t bytes, int32_t location, const char *name)
{
    if (MemTracked(snd->SndData)) {
        DataAlloc(snd, bytes, location, name, nullptr);
    } else {
        uint8_t *old = snd->SndData;
        // The bytes in use decide what is copied, not AllocSize: 100 frames of 2 bytes in a host
        // block of 1000 carry over 200.
        const int64_t keep = old ? std::min<int64_t>(BytesHeld(snd), bytes) : 0;
        uint8_t *fresh = nullptr;
        MemAlloc(fresh, bytes, location, name);
        if (keep > 0) std::memcpy(fresh, old, static_cast<size_t>(keep));
        snd->SndData = fresh;
        // The allocation was made for the local fresh, so the owner moves to the record's field
        // before fresh goes out of scope. The old block is not freed, as it belongs to the host.
        MemSetOwner(fresh, DataOwner(snd));
    }
    snd->AllocSize = static_cast<int32_t>(bytes);
}

// from and to are byte offsets, to exclusive, and the block must already reach to. One memset
// serves both cases, because the 8-bit midpoint 128 is a single byte and a wider zero sample
// consists of zero bytes.
void FillSilence(SndBuf *snd, int64_t from, int64_t to)
{
    const uint8_t value = snd->Format.wBitsPerSample == 8 ? 128 : 0;
    std::memset(snd->SndData + from, value, static_cast<size_t>(to - from));
}

}  // namespace

// Records the state before any allocation, so the guard must be constructed ahead of the call that
// may replace the block. The number of exceptions in flight is kept, so that a guard made during
// another unwinding reacts only to a new exception.
SndNewBlockGuard_::SndNewBlockGuard_(SndBuf *snd)
    : snd_(snd),
      before_(snd ? snd->SndData : nullptr),
      tracked_(snd && MemTracked(snd->SndData)),
      exceptions_(std::uncaught_exceptions())
{
}

SndNewBlockGuard_::~SndNewBlockGuard_()
{
    // A buffer that began with a tracked block is left alone, since that block was not made by the
    // failing routine. Nothing is freed here; the record is only zeroed.
    if (std::uncaught_exceptions() > exceptions_ && snd_ && !tracked_ && snd_->SndData != before_) *snd_ = SndBuf{};
}

void _sndalloc_(SndBuf *snd, int64_t bytes, int32_t location, const char *name)
{
    Monitored("SndBasic._sndalloc_", [&] {
        if (!snd) ErrRaise(AudErr::General, locAllocNil);
        // A pointer that is not tracked is dropped, not freed, and Samples and Format go with it,
        // so callers set those after this call. The reset happens even when bytes is 0.
        if (!MemTracked(snd->SndData)) *snd = SndBuf{};
        if (bytes <= 0) return;
        DataAlloc(snd, bytes, location, name, "(SndAlloc):");
        snd->AllocSize = static_cast<int32_t>(bytes);
    });
}

void SndFree(SndBuf *snd)
{
    TraceScope scope("SndBasic.SndFree");
    if (!snd) return;
    // The packed field is copied to an aligned local because MemFree takes the address of a
    // pointer. An empty record may come through here too, as the unused temp of SndJoin does.
    void *p = snd->SndData;
    MemFree(&p);
    *snd = SndBuf{};
}

void SndSetFormat(RixWaveFormat *format, int32_t rate, int32_t channels, int32_t bits)
{
    TraceScope scope("SndBasic.SndSetFormat");
    if (!format) return;
    format->wFormatTag = 1;
    format->nChannels = static_cast<uint16_t>(channels);
    format->nSamplesPerSec = static_cast<uint32_t>(rate);
    format->wBitsPerSample = static_cast<uint16_t>(bits);
    // Bits are cut to whole bytes: 2 channels of 16 bits give 4, while 12 bits count as 1 byte per
    // channel. At a rate of 44100 an align of 4 then gives 176400 bytes per second.
    format->nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    format->nAvgBytesPerSec = static_cast<uint32_t>(rate) * format->nBlockAlign;
    format->cbSize = 0;
}

bool SndFixFormat(RixWaveFormat *format)
{
    if (!format || format->wBitsPerSample == 0 || format->nSamplesPerSec == 0 || format->nChannels == 0) return false;
    // Computed wide: a damaged header must not wrap into a small block align.
    const uint64_t align = static_cast<uint64_t>(format->nChannels) * (format->wBitsPerSample / 8u);
    const uint64_t perSecond = align * format->nSamplesPerSec;
    // Both results are tested before either is stored, which keeps a rejected format unchanged.
    // Fewer than 8 bits give an align of 0 and fail; 40000 channels of 16 bits give 80000, above
    // the 65535 that nBlockAlign can hold.
    if (align == 0 || align > UINT16_MAX || perSecond > UINT32_MAX) return false;
    format->nBlockAlign = static_cast<uint16_t>(align);
    format->nAvgBytesPerSec = static_cast<uint32_t>(perSecond);
    return true;
}

void SndPutFormat(ByteWriter &w, const RixWaveFormat &format)
{
    w.u16le(format.wFormatTag);
    w.u16le(format.nChannels);
    w.u32le(format.nSamplesPerSec);
    w.u32le(format.nAvgBytesPerSec);
    w.u16le(format.nBlockAlign);
    w.u16le(format.wBitsPerSample);
    w.u16le(format.cbSize);
}

void SndGetFormat(ByteReader &r, RixWaveFormat &format)
{
    format.wFormatTag = r.u16le();
    format.nChannels = r.u16le();
    format.nSamplesPerSec = r.u32le();
    format.nAvgBytesPerSec = r.u32le();
    format.nBlockAlign = r.u16le();
    format.wBitsPerSample = r.u16le();
    // The test looks at what the reader has left, so the reader is expected to span just the
    // format. Any data following a 16-byte format would otherwise be taken as cbSize.
    format.cbSize = r.Has(2) ? r.u16le() : 0;
}

bool SndFormatDiffers(const RixWaveFormat *a, const RixWaveFormat *b)
{
    // The derived nAvgBytesPerSec and nBlockAlign are among these bytes, so formats that differ in
    // nothing but a stale derived figure count as different.
    return std::memcmp(a, b, 16) != 0;
}

void SndAddSilence(SndBuf *snd, int32_t n)
{
    Monitored("SndBasic.SndAddSilence", [&] {
        if (!snd) ErrRaise(AudErr::General, locSilenceNil);
        if (!SndFixFormat(&snd->Format)) ErrRaise(AudErr::InvalidFormat, locSilenceFormat);
        // Checked after SndFixFormat because the byte count uses nBlockAlign: with a stale align
        // of 1, 1000 frames of 16-bit mono would pass as 1000 bytes though they take 2000.
        RequireConsistent(snd, locSilenceBuffer);
        if (snd->Format.wFormatTag == 0) SndSetFormat(&snd->Format, SilenceRate, 1, 8);
        // Both sizes in the block align of the final format.
        const int64_t b = BytesHeld(snd);
        const int64_t c = static_cast<int64_t>(n) * BlockAlignOf(snd);
        // n is the length to reach, not an amount to add. With 100 frames held, n = 150 adds 50
        // and n = 80 changes nothing.
        if (b >= c) return;
        SndNewBlockGuard_ guard(snd);
        if (snd->AllocSize < c) GrowBlock(snd, c, locSilenceGrow, "SndBasic.SndAddSilence.snd.SndData");
        FillSilence(snd, b, c);
        snd->Samples = n;
    });
}

void SndMakeSilence(SndBuf *snd, int32_t n, const RixWaveFormat *format)
{
    Monitored("SndBasic.SndMakeSilence", [&] {
        if (!snd || !format) ErrRaise(AudErr::General, locSilenceNil);
        // Copied first because format may point into snd itself. With Samples at 0, SndAddSilence
        // then fills from byte 0 and reuses the block when it is large enough.
        const RixWaveFormat f = *format;
        snd->Format = f;
        snd->Samples = 0;
        SndAddSilence(snd, n);
    });
}

void SndJoin(SndBuf *joinTo, SndBuf *snd)
{
    Monitored("SndBasic.SndJoin", [&] {
        if (!joinTo || !snd) ErrRaise(AudErr::General, locJoinNil);
        if (snd->Samples <= 0 || !SndFixFormat(&snd->Format)) return;
        RequireConsistent(snd, locJoinBuffer);
        RequireConsistent(joinTo, locJoinBuffer);
        SndNewBlockGuard_ guard(joinTo);
        SndBuf temp{};
        const SndBuf *from = snd;
        if (SndFormatDiffers(&joinTo->Format, &snd->Format)) {
            if (joinTo->Samples == 0) {
                joinTo->Format = snd->Format;
            } else {
                if (!SndFixFormat(&joinTo->Format)) ErrRaise(AudErr::InvalidFormat, locJoinFormat);
                const RixWaveFormat target = joinTo->Format;
                // Converting into temp leaves snd's own samples as they are.
                SndConvert(snd, &temp, &target);
                from = &temp;
            }
        }
        const int64_t added = from->Samples;
        const int64_t needed = (static_cast<int64_t>(joinTo->Samples) + added) * BlockAlignOf(joinTo);
        // Refused before growing, because Samples and AllocSize are 32-bit fields. Joining a
        // buffer to itself doubles it: 100 frames held and 100 added, of 2 bytes each, need 400.
        if (needed > INT32_MAX) ErrRaise(MemErr::Alloc, locJoinGrow);
        if (joinTo->AllocSize < needed) GrowBlock(joinTo, needed, locJoinGrow, "SndBasic.SndJoin.join_to.sndData");
        // Read the source after the resize: it may be joinTo itself.
        if (added > 0)
            std::memmove(joinTo->SndData + BytesHeld(joinTo), from->SndData,
                         static_cast<size_t>(added * BlockAlignOf(joinTo)));
        joinTo->Samples = static_cast<int32_t>(joinTo->Samples + added);
        SndFree(&temp);
    });
}

void SndMove(SndBuf *snd, SndBuf *dest, int32_t start, int32_t count)
{
    Monitored("SndBasic.SndMove", [&] {
        if (!snd || !dest) ErrRaise(AudErr::General, locMoveNil);
        if (start < 0 || count <= 0 || start >= snd->Samples || !SndFixFormat(&snd->Format)) return;
        RequireConsistent(snd, locMoveBuffer);
        // Written as a subtraction so that a huge count cannot overflow; start is already known to
        // be below Samples. Of 100 frames, start 90 with count 50 leaves 10.
        if (count > snd->Samples - start) count = snd->Samples - start;
        const int64_t ba = BlockAlignOf(snd);
        const int64_t bytes = static_cast<int64_t>(count) * ba;
        if (dest == snd) {
            // Within one buffer: move first, then shrink.
            std::memmove(snd->SndData, snd->SndData + start * ba, static_cast<size_t>(bytes));
            // A host block is not resized: its AllocSize stays and only the sample count drops.
            if (MemTracked(snd->SndData)) {
                DataAlloc(snd, bytes, locMoveBuffer, "SndBasic.SndMove.dest", "(SndAlloc):");
                snd->AllocSize = static_cast<int32_t>(bytes);
            }
            snd->Samples = count;
            return;
        }
        SndNewBlockGuard_ guard(dest);
        _sndalloc_(dest, bytes, locMoveBuffer, "SndBasic.SndMove.dest");
        // Set after _sndalloc_, which zeroes the format of a dest without a tracked block.
        dest->Format = snd->Format;
        std::memcpy(dest->SndData, snd->SndData + start * ba, static_cast<size_t>(bytes));
        dest->Samples = count;
    });
}

void SndDelete(SndBuf *snd, int32_t start, int32_t count)
{
    Monitored("SndBasic.SndDelete", [&] {
        if (!snd) ErrRaise(AudErr::General, locDeleteNil);
        if (start < 0 || count <= 0 || start >= snd->Samples || !SndFixFormat(&snd->Format)) return;
        RequireConsistent(snd, locDeleteBuffer);
        // Lowering Samples is enough to drop a tail, so nothing moves and the block keeps its
        // size. A range that stops exactly at the end goes on below with a tail of 0 bytes.
        if (static_cast<int64_t>(start) + count > snd->Samples) {
            snd->Samples = start;
            return;
        }
        const int64_t ba = BlockAlignOf(snd);
        const int64_t tail = static_cast<int64_t>(snd->Samples - start - count) * ba;
        // The tail may overlap its new place, hence memmove: deleting 10 frames at 20 out of 100
        // moves frames 30 to 99 down to 20.
        std::memmove(snd->SndData + start * ba, snd->SndData + (static_cast<int64_t>(start) + count) * ba,
                     static_cast<size_t>(tail));
        snd->Samples -= count;
        // An emptied buffer keeps its block: there is no block of 0 bytes.
        const int64_t remaining = BytesHeld(snd);
        if (remaining > 0 && MemTracked(snd->SndData)) {
            DataAlloc(snd, remaining, locDeleteShrink, "SndBasic.SndDelete.snd.sndData", nullptr);
            snd->AllocSize = static_cast<int32_t>(remaining);
        }
    });
}

void SndConvert(SndBuf *snd, SndBuf *dest, const RixWaveFormat *format)
{
    Monitored("SndBasic.SndConvert", [&] {
        if (!snd || !dest || !format) ErrRaise(AudErr::General, locConvertNil);
        if (snd->Samples <= 0) return;
        RequireConsistent(snd, locConvertSource);
        // The target format is taken by value: it may be dest's own.  Only
        // PCM targets are produced, which carry no codec data.
        RixWaveFormat target = *format;
        target.cbSize = 0;
        if (!SndFixFormat(&target)) ErrRaise(AudErr::Conversion, locConvertFormat);
        const RixWaveFormat &source = snd->Format;
        // PCM data rates follow from the format; a stored figure may be stale.
        const double sourceRate = source.wFormatTag == 1
                                      ? static_cast<double>(source.nSamplesPerSec) * source.nBlockAlign
                                      : static_cast<double>(source.nAvgBytesPerSec);
        if (source.nBlockAlign == 0 || sourceRate <= 0) ErrRaise(AudErr::Conversion, locConvertFormat);
        if (dest == snd) {
            // Converted aside, then the result takes the buffer's place.
            SndBuf temp{};
            // A failing conversion raises here, before snd is changed, so the original sound
            // survives.
            SndConvert(snd, &temp, &target);
            void *mine = snd->SndData, *theirs = temp.SndData;
            if (MemTracked(mine)) {
                // The registry entries keep their owners and swap blocks.
                MemXchg(&mine, &theirs);
                snd->SndData = static_cast<uint8_t *>(theirs);
                temp.SndData = static_cast<uint8_t *>(mine);
            } else {
                snd->SndData = static_cast<uint8_t *>(theirs);
                MemSetOwner(theirs, DataOwner(snd));
                // Cleared so that SndFree(&temp) does not free the block just handed to snd.
                temp.SndData = nullptr;
            }
            snd->AllocSize = temp.AllocSize;
            snd->Samples = temp.Samples;
            snd->Format = temp.Format;
            SndFree(&temp);
            return;
        }
        const int64_t sourceBytes = BytesHeld(snd);
        const double ratio = static_cast<double>(target.nAvgBytesPerSec) / sourceRate;
        // The 5 percent are spare room: 22050 bytes at 22050 per second, converted to 176400 per
        // second, have ratio 8 and get 185220 bytes.
        const double wanted = ratio * static_cast<double>(sourceBytes) * 1.05;
        if (!(wanted < static_cast<double>(INT32_MAX))) ErrRaise(MemErr::Alloc, locConvertBuffer);
        const int64_t destSize = RoundEven(wanted);
        SndNewBlockGuard_ guard(dest);
        _sndalloc_(dest, destSize, locConvertBuffer, "SndBasic.SndConvert.dest");
        int32_t produced = 0;
        WaveConv conv{};
        try {
            WaveConvertInit(conv, &source, &target);
            WaveConvert(conv, snd->SndData, dest->SndData, &target, &source, produced, dest->AllocSize,
                        static_cast<int32_t>(sourceBytes));
            WaveConvertDone(conv);
        } catch (...) {
            // Closes the stream without raising, so the first error is the one that travels on.
            WaveConvertRelease_(conv);
            throw;
        }
        dest->Format = target;
        dest->Samples = produced / target.nBlockAlign;
    });
}

void SndConverterClose(SndConverter &c) noexcept
{
    if (c.open) WaveConvertRelease_(c.conv);
    // Clears open, so the next piece starts a stream of its own and a second close does nothing.
    c = SndConverter{};
}

void SndConvertPiece(SndConverter &c, SndBuf *snd, SndBuf *dest, const RixWaveFormat *format, bool last)
{
    Monitored("SndBasic.SndConvertPiece", [&] {
        if (!snd || !dest || !format || dest == snd) ErrRaise(AudErr::General, locConvertNil);
        RixWaveFormat target = *format;
        target.cbSize = 0;
        if (!SndFixFormat(&target)) ErrRaise(AudErr::Conversion, locConvertFormat);
        const RixWaveFormat &source = snd->Format;
        // One stream serves one pair of formats. A change in either closes it here, without its
        // tail, and another is opened below.
        if (c.open && (SndFormatDiffers(&c.from, &source) || SndFormatDiffers(&c.to, &target))) SndConverterClose(c);
        const int64_t sourceBytes = snd->Samples > 0 ? BytesHeld(snd) : 0;
        if (sourceBytes > 0) RequireConsistent(snd, locConvertSource);
        const double sourceRate = static_cast<double>(source.nSamplesPerSec) * source.nBlockAlign;
        if (source.wFormatTag != 1 || source.nBlockAlign == 0 || sourceRate <= 0)
            ErrRaise(AudErr::Conversion, locConvertFormat);
        // Room for this piece and for the resampler's tail at the end.
        const double ratio = static_cast<double>(target.nAvgBytesPerSec) / sourceRate;
        // 4410 bytes at ratio 8 get 37044 plus the fixed 65536, in all 102580. An empty piece
        // still gets the fixed part.
        const double wanted = ratio * static_cast<double>(sourceBytes) * 1.05 + 65536;
        if (!(wanted < static_cast<double>(INT32_MAX))) ErrRaise(MemErr::Alloc, locConvertBuffer);
        SndNewBlockGuard_ guard(dest);
        _sndalloc_(dest, RoundEven(wanted), locConvertBuffer, "SndBasic.SndConvertPiece.dest");
        try {
            if (!c.open) {
                WaveConvertInit(c.conv, &source, &target);
                c.from = source;
                c.to = target;
                // Set after WaveConvertInit has succeeded, so a failed opening leaves the
                // converter marked as closed.
                c.open = true;
            }
            c.conv.More = !last;
            int32_t produced = 0;
            WaveConvert(c.conv, snd->SndData, dest->SndData, &target, &source, produced, dest->AllocSize,
                        static_cast<int32_t>(sourceBytes));
            dest->Format = target;
            dest->Samples = produced / target.nBlockAlign;
            if (last) {
                WaveConvertDone(c.conv);
                c = SndConverter{};
            }
        } catch (...) {
            SndConverterClose(c);
            throw;
        }
    });
}

}  // namespace rix
