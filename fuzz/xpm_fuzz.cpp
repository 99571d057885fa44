// libFuzzer entry point for the XPM reader: the bytes become a file that is
// loaded as an XPM through the codec library's entry points; every call must
// end without a crash, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_xpm_fuzz_" + std::to_string(getpid()) + ".xpm";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    Qimg img{};
    rix::api::ApiCall("fuzz.XpmLoad", [&] { rix::ImgLoad(path, &img, rix::fidXPM); });
    rix::ImgFree(&img);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
