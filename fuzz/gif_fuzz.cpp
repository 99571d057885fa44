// libFuzzer entry point for the GIF reader and its LZW decoder: the bytes
// become a file that is opened, read frame by frame and then out of order,
// and loaded as a still; every call must end without a crash, with no
// tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "formats/gif.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_gif_fuzz_" + std::to_string(getpid()) + ".gif";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    static rix::GifFile gf{};
    Qimg img{};
    if (rix::api::ApiCall("fuzz.GIFOpen", [&] { rix::GIFOpen(&gf, path, false); }) == 0) {
        for (int32_t n = 1; n <= gf.Frames && n <= 64; ++n)
            if (rix::api::ApiCall("fuzz.GIFLoad", [&] { rix::GIFLoad(&gf, &img, n, 1); }) != 0) break;
        rix::api::ApiCall("fuzz.GIFLoad", [&] { rix::GIFLoad(&gf, &img, 1, 0); });
        rix::api::ApiCall("fuzz.GIFClose", [&] { rix::GIFClose(&gf); });
    }
    rix::ImgFree(&img);
    rix::api::ApiCall("fuzz.ImgLoad", [&] { rix::ImgLoad(path, &img, rix::fidGIF); });
    rix::ImgFree(&img);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
