// Bayer raw images (FileFmtID 16), read only.
//
// A .bay file holds a 512-pixel wide mosaic of 144 or 384 lines (its size
// says which), one byte a site, stored in cells of 2 x 2 sites, followed by
// a 1024-byte trailer: the camera code, the signature "BAY 2", whether the
// mosaic is colour or grey, and the shutter index the exposure comes from.
// Grey mosaics give 8-bit images with a grey palette, colour mosaics 24-bit
// images reconstructed by bilinear interpolation.  Besides the files, a
// mosaic of any size in a file or in memory is converted alike (the custom
// load and the in-memory conversion of the image exports): for an odd width
// or height the last column or line repeats its neighbour.
//
// The camera codes and model texts are the settings RIX_BAY_CODE_A ... of
// rix.h.
#pragma once

#include <cstdint>
#include <string>

#include "formats/format.h"
#include "rix.h"

namespace rix {

// The camera codes a trailer may name, and the model texts they are shown by.
inline constexpr char BayCodeA[] = RIX_BAY_CODE_A;
inline constexpr char BayCodeB[] = RIX_BAY_CODE_B;
inline constexpr char BayCodeC[] = RIX_BAY_CODE_C;
inline constexpr char BayModelA[] = RIX_BAY_MODEL_A;
inline constexpr char BayModelBGrey[] = RIX_BAY_MODEL_B_GREY;
inline constexpr char BayModelBColour[] = RIX_BAY_MODEL_B_COLOUR;

inline constexpr int32_t BayWidth = 512;
inline constexpr int64_t BayTrailerBytes = 1024;
// Kinds of mosaic: 1 grey, any other colour (in a trailer 1 is colour, 2 grey).
enum : int32_t { bayGrey = 1 };

// What BayOpen_ learns of a .bay file; the file stays open in Handle.
struct BayFile {
    int32_t Handle;
    bool Colour;
    bool Supported;  // colour or grey
    int32_t Width;
    int32_t Height;
    int32_t BytesPerPixel;  // 3 colour, 1 grey, 0 neither
    int32_t Phase;          // 1: green, red over blue, green
    int64_t FileSize;
    double Exposure;  // the denominator x of 1/x second, 0 when unknown
    char Code[3];     // the camera code
};

// (7, 2) for a file of another size or without the signature.
void BayOpen_(BayFile &bf, const std::string &name);
void BayInfo(const std::string &name, FmtInfo &info);
void BayLoad(const std::string &name, Qimg *img);
// The first width x height bytes of any file as a mosaic: kind 1 gives an
// 8-bit grey image, any other kind a 24-bit image reconstructed in phase
// (0: blue, green over green, red; any other value: green, red over blue,
// green).  (7, 2) for a file shorter than that or a size BayRequireSize
// refuses.
void BayLoadCustom(const std::string &name, Qimg *img, int32_t width, int32_t phase, int32_t kind, int32_t height);
// (7, 2) unless a mosaic of width x height can be converted: at least one
// cell each way, and an image within the size the still readers deliver.
void BayRequireSize(int32_t width, int32_t height);
// The conversion of a mosaic of width x height bytes at data into pixels
// (width x height bytes for kind 1, three times that for colour).
void BayMosaic(const uint8_t *data, uint8_t *pixels, int32_t width, int32_t phase, int32_t kind, int32_t height);
// Copies up to size bytes (at most the 1024 of the trailer) of a 384-line
// file's trailer to buffer and returns how many; (7, 2) for another file.
int32_t BayGetHdr(const std::string &name, void *buffer, int32_t size);

inline constexpr FormatDescriptor BayFormat{
    .Id = fidBAY,
    .Read = {16, ffStill | ffVideo, ".bay", "BAY", "Bayer Image", "BAY, Bayer Image"},
    .Info = BayInfo,
    .Load = BayLoad,
};

}  // namespace rix
