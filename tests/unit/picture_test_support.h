// What the image-format tests share: files as bytes, and pictures as RGB
// bytes to compare an image with what the field's tools decode.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "test_support.h"

namespace rix::test {

using Bytes = std::vector<uint8_t>;

inline void WriteBytes(const std::string &path, const Bytes &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadBytes(const std::string &path)
{
    const std::string s = ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// A picture as RGB bytes, rows top first: what a tool writes to a PPM or
// what an image shows.
struct Picture {
    int32_t width = 0, height = 0;
    Bytes rgb;
};

inline Picture PictureOf(const Qimg &img)
{
    Picture r{img.Width, img.Height, Bytes(size_t(img.Width) * img.Height * 3)};
    for (int64_t i = 0; i < int64_t{img.Width} * img.Height; ++i) {
        const uint8_t *p = img.Data + i * img.BytesPP;
        uint8_t *o = &r.rgb[size_t(i) * 3];
        if (img.Bpp == 8) {
            o[0] = img.Palette[3 * p[0] + 2], o[1] = img.Palette[3 * p[0] + 1], o[2] = img.Palette[3 * p[0]];
        } else if (img.Bpp == 15) {
            const uint32_t v = p[0] | (p[1] << 8);
            o[0] = uint8_t(((v >> 10) & 31) << 3), o[1] = uint8_t(((v >> 5) & 31) << 3), o[2] = uint8_t((v & 31) << 3);
        } else {
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    }
    return r;
}

// Reads a binary PPM or PGM of a maximum value up to 255, as the tools
// write their decodings: grey becomes three equal channels, samples are
// scaled to 0..255.
inline bool ReadPnm(const std::string &path, Picture &out)
{
    const std::string s = ReadFile(path);
    size_t i = 2;
    auto token = [&]() -> long {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i >= s.size() || s[i] != '#') break;
            while (i < s.size() && s[i] != '\n') ++i;
        }
        long v = 0;
        bool any = false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0'), any = true;
        return any ? v : -1;
    };
    if (s.size() < 2 || s[0] != 'P' || (s[1] != '5' && s[1] != '6')) return false;
    const int channels = s[1] == '6' ? 3 : 1;
    const long w = token(), h = token(), max = token();
    if (w <= 0 || h <= 0 || max <= 0 || max > 255) return false;
    ++i;
    if (s.size() - i < size_t(w) * h * channels) return false;
    out.width = int32_t(w), out.height = int32_t(h);
    out.rgb.resize(size_t(w) * h * 3);
    for (size_t k = 0; k < size_t(w) * h; ++k)
        for (int c = 0; c < 3; ++c) {
            const long v = static_cast<uint8_t>(s[i + k * channels + (channels == 3 ? c : 0)]);
            out.rgb[3 * k + c] = static_cast<uint8_t>((v * 255 + max / 2) / max);
        }
    return true;
}

inline void WritePpm(const std::string &path, const Picture &r)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << r.width << " " << r.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
}

// An image showing a picture at 24 bits.
inline Qimg ImageOf(const Picture &pic)
{
    Qimg img{};
    _imgalloc_(&img, pic.width, pic.height, "test.ImageOf", 1, 24);
    for (size_t i = 0; i < size_t(pic.width) * pic.height; ++i) {
        img.Data[3 * i] = pic.rgb[3 * i + 2];
        img.Data[3 * i + 1] = pic.rgb[3 * i + 1];
        img.Data[3 * i + 2] = pic.rgb[3 * i];
    }
    return img;
}

}  // namespace rix::test
