// A Cinepak encoder: frames of 24-bit pixels into Cinepak frames as
// Cinepak decoders read them (the decoder of the Cinepak driver is
// libavcodec's).
//
// Each frame is cut into horizontal strips; each strip has two codebooks
// of up to 256 entries: V4 entries describe a 2x2 block of pixels (four
// luminances and a shared colour difference pair), V1 entries a whole 4x4
// block at half resolution.  Every 4x4 block is coded by one V1 index, by
// four V4 indices, or (between key frames) skipped, keeping the block of the
// frame before.  The encoder builds the codebooks by a few passes of
// k-means clustering with a nearest-entry search that stops as soon as the
// brightness of the remaining entries alone puts them further away than the
// best one found, and chooses each block's coding by its error in RGB plus
// a rate term that the quality sets.  Between key frames new codebook
// entries are trained on the blocks that changed only; the older entries
// stay in use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rix::platform {

inline constexpr int32_t CinepakDefaultStrips = 3;
inline constexpr int32_t CinepakDefaultPasses = 3;

class CinepakEncoder {
public:
    // Sides must be multiples of 4 (as Cinepak decoders require), at most 4096.
    bool Open(int32_t width, int32_t height, int32_t strips, int32_t passes);
    // The most bytes a frame can take.
    int64_t MaxFrameBytes() const;
    // bgr: bottom-up rows of blue, green, red with stride bytes between them.
    // quality 0..10000 (above: the default); frameSize the bytes wanted (0:
    // any).  A frame that is not asked to be a key frame may still become one
    // (the first).
    bool Encode(const uint8_t *bgr, int64_t stride, bool key, uint32_t quality, uint32_t frameSize, uint8_t *out,
                int64_t capacity, int64_t &size, bool &isKey);

    struct Vec {
        int16_t y[4];
        int16_t u, v;
    };

private:
    struct Block {
        Vec v4[4];  // the 2x2 blocks: top left, top right, bottom left, bottom right
        Vec v1;     // the block at half resolution
    };
    // What a decoder holds of a codebook, entry by entry.
    struct Book {
        std::array<Vec, 256> e{};
        std::array<bool, 256> valid{};
    };
    struct Strip {
        int32_t row0 = 0, rows = 0;  // in blocks
        Book v4, v1;
    };

    void Convert(const uint8_t *bgr, int64_t stride);
    bool EncodeStrip(Strip &s, bool key, double lambda, std::vector<uint8_t> &out);

    int32_t width_ = 0, height_ = 0, bw_ = 0, bh_ = 0;
    int32_t passes_ = CinepakDefaultPasses;
    std::vector<Strip> strips_;
    std::vector<Block> src_, recon_;
    bool haveRecon_ = false;
    double rateScale_ = 1.0;  // follows a wanted frame size
    // Scratch of one strip.
    std::vector<Vec> train_;
    std::vector<int32_t> idx1_, err0_, err1_, err4_;
    std::vector<std::array<uint8_t, 4>> idx4_;
    std::vector<uint8_t> mode_;  // 0 skip, 1 V1, 2 V4
    std::vector<int32_t> list_;
};

}  // namespace rix::platform
