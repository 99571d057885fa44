// The body of the fuzz targets of the two VOZ decoders: the first byte picks
// the bytes per pixel, the rest is a code decoded onto a strip of 37 x 11
// pixels held in a block of exactly its size, so that the sanitizers see any
// read past the code or write past the strip.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

using VozStripDecoder = bool (*)(const uint8_t *code, int64_t codeSize, uint8_t *target, int32_t w, int32_t rows,
                                 int32_t bpp);

inline int VozFuzzStrip(const uint8_t *data, size_t size, VozStripDecoder decode)
{
    if (size < 1) return 0;
    const int32_t bpp = data[0] % 3 + 1, w = 37, rows = 11;
    const size_t n = static_cast<size_t>(bpp) * w * rows;
    const auto code = std::make_unique<uint8_t[]>(size - 1);
    std::memcpy(code.get(), data + 1, size - 1);
    const auto strip = std::make_unique<uint8_t[]>(n);
    std::memset(strip.get(), 0x5A, n);
    decode(code.get(), static_cast<int64_t>(size - 1), strip.get(), w, rows, bpp);
    return 0;
}
