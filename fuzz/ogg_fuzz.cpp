// libFuzzer entry point for the Ogg Vorbis reader: the bytes become a file
// that is opened through the Ogg Vorbis library's tracked-file callbacks and
// read to its end, with seeks in between; every call must end without a
// crash, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/ogg.h"
#include "sound/sound_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_ogg_fuzz_" + std::to_string(getpid()) + ".ogg";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    // A damaged file may fail, but only as a movie file error.
    auto call = [](const char *name, auto &&body) {
        const int32_t status = rix::api::ApiCall(name, body);
        if (status != 0 && rix::api::Api().status.Category != rix::ecMovie) std::abort();
        return status;
    };
    rix::OggFile of{};
    alignas(8) SndBuf snd{};
    if (call("fuzz.OggOpen", [&] { rix::OggOpen(&of, path); }) == 0) {
        for (int i = 0; i < 256; ++i) {
            // Mostly continuing reads; now and then a seek back or ahead.
            const int32_t at = i % 5 == 4 ? static_cast<int32_t>((of.SoundPos * 7 + 1000) % (of.Total + 1))
                                          : static_cast<int32_t>(of.SoundPos);
            if (call("fuzz.OggLoad", [&] { rix::OggLoad(&of, &snd, at, i % 5 == 4 ? 0 : 1, 4096); }) != 0 ||
                (snd.Samples <= 0 && i % 5 != 4))
                break;
        }
        call("fuzz.OggClose", [&] { rix::OggClose(&of); });
    }
    rix::SndFree(&snd);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
