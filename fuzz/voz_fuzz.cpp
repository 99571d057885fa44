// libFuzzer entry point for the VOZ reader: the bytes become a file that is
// opened, described, and read frame by frame (in order, backwards, and
// continuing) with all its sound; every call must end without a crash, with
// no tracked block or file left over, and fail only with a movie, file or
// VOZ error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/voz.h"
#include "image/image.h"
#include "sound/sound_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_voz_fuzz_" + std::to_string(getpid()) + ".voz";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    auto call = [](const char *name, auto &&body) {
        const int32_t status = rix::api::ApiCall(name, body);
        const int32_t cat = rix::api::Api().status.Category;
        if (status != 0 && cat != rix::ecMovie && cat != rix::ecFile && cat != rix::ecVoz) std::abort();
        return status;
    };
    rix::FmtInfo info{};
    call("fuzz.VOZInfo", [&] { rix::VOZInfo(path, info); });
    rix::VozFile hf{};
    Qimg img{};
    alignas(8) SndBuf snd{};
    if (call("fuzz.VOZOpen", [&] { rix::VOZOpen(&hf, path); }) == 0) {
        const int32_t frames = hf.Header.Frames < 40 ? hf.Header.Frames : 40;
        for (int32_t n = 1; n <= frames; ++n)
            if (call("fuzz.VOZImgLoad", [&] { rix::VOZImgLoad(&hf, &img, 0, 0); }) != 0) break;
        for (int32_t n = frames; n >= 1; n -= 3)
            if (call("fuzz.VOZImgLoad", [&] { rix::VOZImgLoad(&hf, &img, n, n % 2); }) != 0) break;
        for (int32_t i = 0; i < 64; ++i) {
            const int32_t at = static_cast<int32_t>(hf.SoundPos);
            if (call("fuzz.VOZSndLoad", [&] { rix::VOZSndLoad(&hf, &snd, at, i % 5 ? 1 : 0, 1500); }) != 0 ||
                snd.Samples <= 0)
                break;
        }
        call("fuzz.VOZClose", [&] { rix::VOZClose(&hf); });
    }
    rix::ImgFree(&img);
    rix::SndFree(&snd);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
