// libFuzzer entry point for the RIFF reader of the AVI file services: the
// bytes become a file whose streams, index, formats and extra chunks are
// read; every call must end without a crash or a read outside the file,
// with no tracked block or file left over.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "platform/vfw/vfw.h"

using namespace rix::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/rix_avi_fuzz_" + std::to_string(getpid()) + ".avi";
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocks = rix::MemCount(), files = rix::FCount();
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
        std::vector<uint8_t> buf(1 << 16);
        int32_t n = 0;
        if (AVIFileReadData(file, FOURCC_LIST, nullptr, &n) == AVIERR_OK && n > 4) {
            std::vector<uint8_t> list(static_cast<size_t>(n));
            std::memcpy(list.data(), "INFO", 4);
            AVIFileReadData(file, FOURCC_LIST, list.data(), &n);
        }
        PAVISTREAM s = nullptr;
        for (int32_t i = 0; AVIFileGetStream(file, &s, 0, i) == AVIERR_OK; ++i) {
            AVISTREAMINFO info{};
            AVIStreamInfo(s, &info, sizeof info);
            int32_t fs = static_cast<int32_t>(buf.size());
            AVIStreamReadFormat(s, 0, buf.data(), &fs);
            const int32_t len = AVIStreamLength(s);
            for (int32_t at = 0; at < len && at < 64; ++at) {
                int32_t bytes = 0, got = 0;
                AVIStreamRead(s, at, AVISTREAMREAD_CONVENIENT, buf.data(), static_cast<int32_t>(buf.size()), &bytes,
                              &got);
                AVIStreamIsKeyFrame_(s, at);
            }
            AVIStreamRelease(s);
        }
        AVIFileRelease(file);
    }
    if (rix::MemCount() != blocks || rix::FCount() != files) std::abort();
    return 0;
}
