// libFuzzer entry point for the FLIC reader: the bytes become a file that is
// opened and read frame by frame, forward and back; every call must end
// without a crash, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/flc.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_flc_fuzz_" + std::to_string(getpid()) + ".flc";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    rix::FlcFile ff{};
    Qimg img{};
    if (rix::api::ApiCall("fuzz.FLCOpen", [&] { rix::FLCOpen(&ff, path); }) == 0) {
        for (int32_t n = 1; n <= ff.Frames && n <= 64; ++n)
            if (rix::api::ApiCall("fuzz.FLCLoad", [&] { rix::FLCLoad(&ff, &img, n, 1); }) != 0) break;
        rix::api::ApiCall("fuzz.FLCLoad", [&] { rix::FLCLoad(&ff, &img, 1, 1); });
        rix::api::ApiCall("fuzz.FLCClose", [&] { rix::FLCClose(&ff); });
    }
    rix::ImgFree(&img);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
