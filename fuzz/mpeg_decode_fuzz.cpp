// libFuzzer entry point for decoding MPEG files: the bytes become a video,
// system-stream or audio file that is opened, and whose first frames and
// first sound are decoded in order and after seeks; every call must end
// without a crash, with an error of the movie or file categories or a
// library's message, and with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/movie_layer.h"
#include "image/image.h"
#include "sound/sound_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int64_t count = 0;
    const std::string path = "/tmp/rix_mpeg_decode_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(count++) +
                             (size > 0 && (data[0] & 1) ? ".mp3" : ".mpg");
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    auto call = [](const char *name, auto &&body) {
        const int32_t status = rix::api::ApiCall(name, body);
        const int32_t c = rix::api::Api().status.Category;
        if (status != 0 && c != rix::ecMovie && c != rix::ecFile && c != rix::ecMessage) std::abort();
        return status;
    };
    rix::MviFile mf{};
    if (call("fuzz.MviOpen", [&] { rix::MviOpen(mf, path, rix::NoValue); }) == 0) {
        Qimg img{};
        const int32_t frames = rix::MviFrameCount(mf);
        for (int32_t n : {1, 2, 3, 5, 4, 0, 0, frames, frames - 1, 2}) {
            if (n > frames || n < 0) continue;
            call("fuzz.MviImgLoad", [&] { rix::MviImgLoad(mf, &img, n, 1); });
        }
        alignas(8) SndBuf snd{};
        for (int32_t start : {0, 3000, 1000, 100000})
            call("fuzz.MviSndLoad", [&] { rix::MviSndLoad(mf, &snd, start, 0, 2500); });
        rix::SndFree(&snd);
        rix::ImgFree(&img);
        call("fuzz.MviClose", [&] { rix::MviClose(mf); });
    }
    std::remove(path.c_str());
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
