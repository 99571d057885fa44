// libFuzzer entry point for the Bayer raw readers.  The first byte chooses:
// even, a .bay file (of 144 lines when its bit 1 is set, else 384) whose
// trailer and last mosaic bytes are the input; odd, a custom load of the rest of the input with the width,
// height, phase and kind the next five bytes give.  Every call must end
// without a crash, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/still_dispatch.h"
#include "formats/bayer.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_bayer_fuzz_" + std::to_string(getpid()) + ".bay";
    if (size < 6) return 0;
    const bool custom = data[0] & 1;
    std::vector<uint8_t> file(custom ? data + 6 : data + 1, data + size);
    const size_t bay = data[0] & 2 ? 74752 : 197632;
    if (!custom && file.size() < bay) file.insert(file.begin(), bay - file.size(), 0x80);
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    Qimg img{};
    rix::api::ApiCall("fuzz.BayLoad", [&] {
        if (custom)
            rix::BayLoadCustom(path, &img, data[1] | ((data[2] & 0x3F) << 8), data[5] & 1, data[5] >> 1,
                               data[3] | ((data[4] & 0x3F) << 8));
        else
            rix::ImgLoad(path, &img, rix::fidBAY);
    });
    rix::ImgFree(&img);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
