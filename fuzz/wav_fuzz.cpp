// libFuzzer entry point for the WAV reader: the bytes become a file that is
// opened and read to its end; every call must end without a crash, with no
// tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/wav.h"
#include "sound/sound_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_wav_fuzz_" + std::to_string(getpid()) + ".wav";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    // A damaged file may fail, but only as a WAV file error.
    auto call = [](const char *name, auto &&body) {
        const int32_t status = rix::api::ApiCall(name, body);
        if (status != 0 && rix::api::Api().status.Category != rix::ecWav) std::abort();
        return status;
    };
    rix::WavFile wf{};
    alignas(8) SndBuf snd{};
    if (call("fuzz.WAVOpen", [&] { rix::WAVOpen(&wf, path); }) == 0) {
        for (int i = 0; i < 256; ++i) {
            const int32_t at = static_cast<int32_t>(wf.SndPos);
            if (call("fuzz.WAVLoad", [&] { rix::WAVLoad(&wf, &snd, at, i % 7 ? 1 : 0, 4096); }) != 0 ||
                snd.Samples <= 0)
                break;
        }
        call("fuzz.WAVClose", [&] { rix::WAVClose(&wf); });
    }
    rix::SndFree(&snd);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
