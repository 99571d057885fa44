// Helpers of the AVI tests: test frames, writing and reading whole files
// through the module, what FFmpeg's tools say of a file and decode from it,
// and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "formats/avi.h"
#include "image/image.h"
#include "sound_test_support.h"
#include "test_support.h"

namespace rix {
inline void PrintTo(const ErrorCode &e, std::ostream *os)
{
    *os << "(" << e.Category << ", " << e.Detail << ")";
}
}  // namespace rix

namespace rix::test {
// The helpers of these tests stand apart from those of others (the test
// files are linked into one program).
inline namespace avi_support {

// Runs a call in a frame that keeps its error and returns it ((0, 0): none).
template <class F>
ErrorCode Try(F &&f)
{
    MonitoredTop("test.Try", [&] { f(); });
    return ErrLast();
}
inline constexpr ErrorCode NoError{};

// A picture as top-down rows without gaps: 24-bit blue, green, red after
// expanding palettes and 5-5-5 words.
struct Picture {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> bgr;
};

inline Picture PictureOf(const Qimg &img)
{
    Picture p;
    p.w = img.Width;
    p.h = img.Height;
    p.bgr.resize(static_cast<size_t>(p.w) * p.h * 3);
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) {
            const uint8_t *s = img.Data + (int64_t{y} * img.Width + x) * img.BytesPP;
            uint8_t *d = &p.bgr[(static_cast<size_t>(y) * p.w + x) * 3];
            if (img.Bpp == 8) {
                const uint8_t *e = img.Palette + 3 * s[0];
                d[0] = e[0], d[1] = e[1], d[2] = e[2];
            } else if (img.Bpp == 15) {
                const uint32_t v = s[0] | (s[1] << 8);
                // As FFmpeg widens 5 bits: the top bits repeated below.
                const auto wide = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
                d[0] = wide(v & 31), d[1] = wide((v >> 5) & 31), d[2] = wide((v >> 10) & 31);
            } else {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
        }
    return p;
}

inline double Psnr(const Picture &a, const Picture &b)
{
    if (a.bgr.size() != b.bgr.size() || a.bgr.empty()) return 0;
    double e = 0;
    for (size_t i = 0; i < a.bgr.size(); ++i) {
        const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
        e += d * d;
    }
    if (e == 0) return 100;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.bgr.size()) / e);
}

// A test frame: gradients, a moving box and noise-like detail; palettes of
// 8-bit frames hold 256 distinct colours.
inline void MakeFrame(Qimg *img, int32_t w, int32_t h, int32_t bpp, int32_t frame)
{
    TryMonitored([&] { _imgalloc_(img, w, h, "avi_test.MakeFrame", 1, bpp); });
    if (bpp == 8) {
        for (int i = 0; i < 256; ++i) {
            img->Palette[3 * i] = static_cast<uint8_t>(i);
            img->Palette[3 * i + 1] = static_cast<uint8_t>((i * 7 + frame) & 255);
            img->Palette[3 * i + 2] = static_cast<uint8_t>(255 - i);
        }
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool box = x >= (frame * 3) % w && x < (frame * 3) % w + w / 4 && y >= h / 3 && y < h / 3 + h / 4;
            const int r = box ? 250 : (x * 255) / std::max(1, w - 1);
            const int g = box ? 30 : (y * 255) / std::max(1, h - 1);
            const int b = ((x ^ y) * 5 + frame * 9) & 255;
            uint8_t *p = img->Data + (int64_t{y} * w + x) * img->BytesPP;
            if (bpp == 8) {
                p[0] = static_cast<uint8_t>((x + y * 3 + frame) & 255);
            } else if (bpp == 15) {
                const uint32_t v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
            } else {
                p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
                if (bpp == 32) p[3] = 0;
            }
        }
}

// The output of a command (stdout), or CaptureFailed.
inline const std::string CaptureFailed = std::string("\x01") + "failed";
inline std::string CaptureOut(const std::string &cmd)
{
    std::string out;
    std::FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return CaptureFailed;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    return rc == 0 ? out : CaptureFailed;
}

inline bool HaveFfmpeg()
{
    return ToolAvailable("ffmpeg") && ToolAvailable("ffprobe");
}

// One value of what ffprobe reports ("codec_name" of stream 0 and so on).
inline std::string Probe(const std::string &path, const std::string &stream, const std::string &entry,
                         bool count = false)
{
    const std::string cmd = "ffprobe -v error " + std::string(count ? "-count_frames " : "") + "-select_streams " +
                            stream + " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + path + "'";
    std::string s = CaptureOut(cmd);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

inline std::string ProbeTag(const std::string &path, const std::string &tag)
{
    std::string s =
        CaptureOut("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 '" + path + "'");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// FFmpeg's frames of a file as 24-bit pictures.
inline std::vector<Picture> ToolFrames(const std::string &path, int32_t w, int32_t h)
{
    const std::string raw = path + ".ffmpeg.bgr";
    std::vector<Picture> frames;
    if (!RunTool("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'")) return frames;
    const std::string bytes = ReadFile(raw);
    const size_t one = static_cast<size_t>(w) * h * 3;
    for (size_t at = 0; one > 0 && at + one <= bytes.size(); at += one) {
        Picture p;
        p.w = w;
        p.h = h;
        p.bgr.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + one));
        frames.push_back(std::move(p));
    }
    return frames;
}

// Every frame of a file loaded through the module.
struct AviRead {
    ErrorCode error{};
    std::vector<Picture> frames;
    int32_t bits = 0;
    double rate = 0;
};

inline AviRead ReadAll(const std::string &path, int32_t limit = 100000)
{
    AviRead r;
    AviFile af{};
    ErrClear();
    TryMonitored([&] { AviOpen(&af, path); });
    if (!ErrNone()) {
        r.error = ErrLast();
        return r;
    }
    r.bits = af.BitsPP;
    r.rate = af.FrameRate;
    Qimg img{};
    for (int32_t i = 0; i < af.Frames && i < limit; ++i) {
        TryMonitored([&] { AviImgLoad(&af, &img, 0, 0); });
        if (!ErrNone()) {
            r.error = ErrLast();
            break;
        }
        r.frames.push_back(PictureOf(img));
    }
    ImgFree(&img);
    const ErrorCode e = r.error;
    TryMonitored([&] { AviClose(&af); });
    if (e.Category == 0 && !ErrNone()) r.error = ErrLast();
    return r;
}

// The PCM samples of a file through the module, in pieces.
inline std::string ReadSound(const std::string &path, RixWaveFormat *out = nullptr, ErrorCode *error = nullptr)
{
    AviFile af{};
    std::string bytes;
    ErrClear();
    TryMonitored([&] { AviOpen(&af, path); });
    if (!ErrNone()) {
        if (error) *error = ErrLast();
        return bytes;
    }
    if (out) *out = af.sl.OutFormat;
    Snd snd;
    int64_t pos = 0;
    while (pos < af.PcmTotal) {
        TryMonitored([&] { AviSndLoad(&af, snd.get(), static_cast<int32_t>(pos), 1, 3000); });
        if (!ErrNone()) {
            if (error) *error = ErrLast();
            break;
        }
        if (snd->Samples <= 0) break;
        bytes += snd.Data();
        pos += snd->Samples;
    }
    TryMonitored([&] { AviClose(&af); });
    return bytes;
}

}  // namespace avi_support
}  // namespace rix::test
