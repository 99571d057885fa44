// The X11 colour names the XPM reader resolves, generated from the X11
// colour database by tools/gen_x11_colors.py (x11_colors.cpp).
#pragma once

#include <cstdint>

namespace rix::platform::codec {

struct X11Color {
    const char *name;  // lower case, without blanks
    uint32_t rgb;      // 0x00RRGGBB
};

// Sorted by name (byte order).
extern const X11Color X11Colors[];
extern const int32_t X11ColorCount;

}  // namespace rix::platform::codec
