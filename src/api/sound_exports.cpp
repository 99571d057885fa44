// The sound buffer exports: records the host allocates, and the samples of a
// buffer read and replaced, mostly from inside an audio function.
#include <algorithm>
#include <climits>
#include <cstring>

#include "api/call_frame.h"
#include "core/memory.h"
#include "sound/sound_buffer.h"

namespace rix::api {

namespace {

enum : int32_t { tagSndAlloc = 2603, locSetSamples = 2604 };

// Samples x channels x bytes per sample, as the format says.
int64_t DataSize(const SndBuf &snd)
{
    return int64_t{snd.Samples} * snd.Format.nChannels * ((snd.Format.wBitsPerSample + 7) / 8);
}

// The bytes the buffer's sample block really holds: its recorded size, no
// more than the tracked block.
int64_t BlockBytes(const SndBuf &snd)
{
    if (!snd.SndData || snd.AllocSize <= 0) return 0;
    const int64_t tracked = MemBlockSize(snd.SndData);
    return tracked == NoValue ? 0 : std::min<int64_t>(snd.AllocSize, tracked);
}

}  // namespace

}  // namespace rix::api

using namespace rix;
using namespace rix::api;

extern "C" SndBuf *RIXAPI RixSndAlloc(void)
{
    return ApiCallR<SndBuf *>("rixmain.RixSndAlloc", nullptr, []() -> SndBuf * {
        SndBuf *snd = nullptr;
        if (MemAlloc(snd, sizeof(SndBuf), tagSndAlloc, "rixmain.RixSndAlloc.sndP") != 0) return nullptr;
        std::memset(static_cast<void *>(snd), 0, sizeof(SndBuf));
        ApiLine("RixSndAlloc: ", LogPtr(snd));
        return snd;
    });
}

extern "C" void RIXAPI RixSndFree(SndBuf *snd)
{
    ApiCall("rixmain.RixSndFree", [&] {
        if (!snd) return;
        ApiLine("RixSndFree: ", LogPtr(snd), ", ", LogSnd(snd));
        SndFree(snd);
        MemFreeP(snd);
    });
}

extern "C" void RIXAPI RixSndGetInfo(SndBuf *snd, int32_t *rate, int32_t *channels, int32_t *bits, int32_t *size,
                                     uint8_t **data)
{
    ApiCall("rixmain.RixSndGetInfo", [&] {
        ApiLine("RixSndGetInfo: ", LogSnd(snd));
        ApiRequire(snd);
        // Outputs the host passes as nil are skipped.
        if (rate) *rate = static_cast<int32_t>(snd->Format.nSamplesPerSec);
        if (channels) *channels = snd->Format.nChannels;
        if (bits) *bits = snd->Format.wBitsPerSample;
        if (size) *size = static_cast<int32_t>(std::clamp<int64_t>(DataSize(*snd), 0, INT32_MAX));
        if (data) *data = snd->SndData;
    });
}

extern "C" void RIXAPI RixSndGetSamples(SndBuf *snd, void *buffer)
{
    ApiCall("rixmain.RixSndGetSamples", [&] {
        ApiLine("RixSndGetSamples: ", LogSnd(snd));
        ApiRequire(snd);
        const int64_t n = DataSize(*snd);
        if (n <= 0) return;
        // The samples are read from the buffer's block only: a record that
        // claims more than its block holds is refused.
        if (n > BlockBytes(*snd)) throw ApiNilArgument{};
        std::memcpy(ApiRequire(buffer), snd->SndData, static_cast<size_t>(n));
    });
}

extern "C" void RIXAPI RixSndSetSamples(SndBuf *snd, int32_t rate, int32_t channels, int32_t bits, const void *data)
{
    ApiCall("rixmain.RixSndSetSamples", [&] {
        ApiLine("RixSndSetSamples: rate=", LogInt(rate), ", channels=", LogInt(channels), ", bits=", LogInt(bits));
        ApiRequire(snd);
        SndSetFormat(&snd->Format, rate, channels, bits);
        const int64_t n = DataSize(*snd);
        if (n <= 0) return;
        // A buffer without a sample block takes no samples; a block too small
        // for the new format is enlarged (the buffer's own, in place).
        if (BlockBytes(*snd) == 0) throw ApiNilArgument{};
        if (n > snd->AllocSize)
            Monitored("rixmain.RixSndSetSamples",
                      [&] { _sndalloc_(snd, n, locSetSamples, "rixmain.RixSndSetSamples.snd"); });
        std::memcpy(snd->SndData, ApiRequire(data), static_cast<size_t>(n));
    });
}
