// The body of the still-format fuzz targets: the bytes become a file that is
// loaded through the still-image dispatch as the format named; every call
// must end without a crash, with no tracked block or file left over.
#pragma once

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

inline int FuzzStillLoad(const uint8_t *data, size_t size, const char *ext, rix::FileFmtID id)
{
    static const std::string path = "/tmp/rix_" + std::string(ext) + "_fuzz_" + std::to_string(getpid()) + "." + ext;
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    Qimg img{};
    rix::api::ApiCall("fuzz.StillLoad", [&] { rix::ImgLoad(path, &img, id); });
    rix::ImgFree(&img);
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
