// libFuzzer entry point for describing MPEG files: the bytes become a file
// that is described (video, then audio) as its name's format; every call must
// end without a crash, with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "engine/format_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A name of its own each time: the description cache must not answer.
    static int64_t count = 0;
    const std::string path = "/tmp/rix_mpeg_info_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(count++) +
                             (size > 0 && (data[0] & 1) ? ".mp3" : ".mpg");
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    rix::FmtInfo info{};
    rix::api::ApiCall("fuzz.MpgInfo", [&] { rix::FFInfo(path, rix::NoValue, info); });
    std::remove(path.c_str());
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
