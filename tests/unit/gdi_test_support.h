// A surface of 32-bit pixels with its context of the graphics device
// stand-in, for the tests that draw on one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace rix::test {

struct Surface {
    std::vector<uint32_t> px;
    int32_t w, h;
    platform::gdi::HDC dc;
    Surface(int32_t width, int32_t height, uint32_t fill = 0)
        : px(static_cast<size_t>(width) * height, fill),
          w(width),
          h(height),
          dc(platform::gdi::CreateSurfaceDC(px.data(), width, height, width * 4))
    {
    }
    ~Surface() { platform::gdi::DeleteDC(dc); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
    // The pixel as 0x00RRGGBB.
    uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
};

}  // namespace rix::test
