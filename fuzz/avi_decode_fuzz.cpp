// libFuzzer entry point for AVI files through the module: the bytes become a
// file that is opened, its first frames decoded and some of its sound read;
// every call must end without a crash, failing only with the module's
// errors, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/avi.h"
#include "image/image.h"
#include "sound/sound_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_avi_decode_fuzz_" + std::to_string(getpid()) + ".avi";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    rix::AviFile af{};
    Qimg img{};
    alignas(8) SndBuf snd{};
    if (rix::api::ApiCall("fuzz.AviOpen", [&] { rix::AviOpen(&af, path); }) == 0) {
        for (int32_t n = 1; n <= 3 && n <= af.Frames; ++n)
            rix::api::ApiCall("fuzz.AviImgLoad", [&] { rix::AviImgLoad(&af, &img, n == 3 ? 1 : n, 0); });
        for (int i = 0; i < 4; ++i)
            if (rix::api::ApiCall("fuzz.AviSndLoad", [&] { rix::AviSndLoad(&af, &snd, i * 1000, 1, 1000); }) != 0)
                break;
        std::string text;
        rix::api::ApiCall("fuzz.AviGetCustomInfo", [&] { rix::AviGetCustomInfo(&af, 0x544D4349, text); });
        rix::api::ApiCall("fuzz.AviClose", [&] { rix::AviClose(&af); });
    }
    rix::ImgFree(&img);
    rix::SndFree(&snd);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
