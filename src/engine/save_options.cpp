#include "engine/save_options.h"

#include "core/error.h"

namespace rix {

namespace {
constexpr int32_t FourCCOf(char a, char b, char c, char d)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}
}  // namespace

void FFSaveReset(FFSaveOpts &opts)
{
    opts.Valid = -1;
    opts.HasDialog = -1;
    opts.Fmt = 0;
    opts.Codec = NoValue;
    opts.Quality = NoValue;
    opts.DataRate = NoValue;
    opts.KeyFrameRate = NoValue;
    opts.TGACodec = 1;
    opts.TIFFCodec = 1;
    opts.SGICodec = 1;
    opts.RASCodec = 1;
    opts.PNMCodec = 0;
    opts.VOZCodec = 1;
    opts.PNGLevel = 7;
    opts.MPEGType = 1;
    opts.AviCodec = {FourCCOf('c', 'v', 'i', 'd'), NoValue, NoValue, NoValue, NoValue};
    opts.JPEGQuality = 85;
    opts.VOZKeyFrameRate = 25;
    opts.MPEGDataRate = 1125;
}

}  // namespace rix
