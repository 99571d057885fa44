// Palette reduction and dithering: a 64 x 64 x 64 colour histogram counted
// over one image or many frames, reduced to at most 256 entries, and the
// remapping of images to that palette with or without dithering.
#pragma once

#include <array>
#include <cstdint>

#include "rix.h"

namespace rix {

// Remapping kinds of PalRemap and ConvTo8bit.
enum : int32_t { rmNearest = 0, rmDitherLite = 1, rmDitherHeavy = 2 };

inline constexpr int32_t PalCells = 64 * 64 * 64;
inline constexpr int32_t PalMaxColors = 256;
inline constexpr int32_t PalEmpty = -1;              // a cell without pixels / not mapped
inline constexpr int32_t PalSaturated = 2147483647;  // a histogram cell that cannot grow

// Channel weights of every colour distance: the squares of 30, 59 and 11.
inline constexpr int32_t PalWeightR = 900, PalWeightG = 3481, PalWeightB = 121;

// Cell of an 8-bit colour: the top 6 bits of each channel.
constexpr int32_t CellIndex(int32_t r, int32_t g, int32_t b)
{
    return (r >> 2) + ((g >> 2) << 6) + ((b >> 2) << 12);
}
// Cells of 15-bit (5-bit channels doubled) and 16-bit words (red and blue
// doubled, the 6-bit green used as it is).
constexpr int32_t CellIndex15(uint32_t v)
{
    return static_cast<int32_t>((((v >> 10) & 0x1F) << 1) + ((((v >> 5) & 0x1F) << 1) << 6) +
                                (((v & 0x1F) << 1) << 12));
}
constexpr int32_t CellIndex16(uint32_t v)
{
    return static_cast<int32_t>((((v >> 11) & 0x1F) << 1) + (((v >> 5) & 0x3F) << 6) + (((v & 0x1F) << 1) << 12));
}

// The packing keeps the state block at the size the leak report names
// (76-byte boxes, 1,069,836 bytes in all).
#pragma pack(push, 4)
// One box of the colour cube; bounds are inclusive, in 6-bit units.
struct PalBox {
    int32_t RLo, RHi, GLo, GHi, BLo, BHi;
    int32_t RSpan, GSpan, BSpan;
    int32_t Size;              // (BSpan^2 + RSpan^2 + GSpan^2) * 121; 0 = a single cell
    double VarR, VarG, VarB;   // weighted squared deviations
    int32_t MidR, MidG, MidB;  // (lo + hi) div 2
};

// The palette optimiser's state block "quantP", one per process.
struct PalState {
    int32_t Cube[PalCells];             // histogram (count - 1, -1 empty), then the inverse map
    int32_t ColorCount;                 // non-empty cells, set by PalReduce
    uint8_t Palette[3 * PalMaxColors];  // blue, green, red
    int32_t CorrMap[256];               // 0 below 4, the value itself otherwise
    int32_t BoxCount;
    PalBox Boxes[PalMaxColors];
    int32_t Target;  // colours asked for, 2..256
};
#pragma pack(pop)
static_assert(sizeof(PalBox) == 76);
static_assert(sizeof(PalState) == 1069836);

// The ordered-dithering thresholds: 128 x 128 cells, indexed by
// (row mod 128) * 128 + (column mod 128), holding the 64 levels
// RoundEven(k * 255 / 63) 256 times each.
inline constexpr int32_t DitherSize = 128;
extern const std::array<uint8_t, DitherSize * DitherSize> DitherMatrix;

// Error-diffusion attenuation table of a factor: entry e + 256 for errors e
// of -256..256.
inline constexpr int32_t ErrTableSize = 513;
using ErrTable = std::array<int32_t, ErrTableSize>;
void _MakeErrTable(int32_t factor, ErrTable &table);

// The exported steps.
void PalInit();
void PalClearVars();
void PalCountColors(const Qimg *img);
void PalReduce(int32_t colours);
void PalRemap(Qimg *src, Qimg *dst, int32_t kind);
void PalDone();
// All steps for one image.
void ConvTo8bit(Qimg *src, Qimg *dst, int32_t kind);

// The state block, or null between PalDone and PalInit.
PalState *PalStateBlock();

// The steps inside (they work on the state block, which must exist).
void Count8(const Qimg *img);
void SetCorrectionMap(PalState &q);
void SplitBoxes(PalState &q);
void ShrinkBox(PalState &q, PalBox &box);
// Mean colour of a box: 6-bit units without correction, corrected 8-bit
// channels with it; written blue, green, red.
void CalcBoxColor(const PalState &q, const PalBox &box, bool corrected, int32_t bgr[3]);
void CreateHighPalette(PalState &q);
void CreateInverseBoxMap(PalState &q, const PalBox &box, int32_t index);
void CreateLowPalette(PalState &q);
void SetDarkColorFirst(PalState &q);
// Nearest of the first count palette entries; ties keep the lower index.
int32_t PalNearest(const uint8_t *palette, int32_t r, int32_t g, int32_t b, int32_t count);
// The palette index of a colour: the cell's value, or its nearest entry,
// which is then cached in the cell.
int32_t PalLookup(PalState &q, int32_t r, int32_t g, int32_t b);

// Remapping into an 8-bit destination of the source's size that already has
// its pixel block; each copies the palette.  24-bit routines also read
// 32-bit sources (4 bytes per pixel).
void Remap8(const Qimg *src, Qimg *dst);
void Remap24(const Qimg *src, Qimg *dst);
void RemapDitherLite24(const Qimg *src, Qimg *dst);
void RemapDitherHeavy24(const Qimg *src, Qimg *dst);

}  // namespace rix
