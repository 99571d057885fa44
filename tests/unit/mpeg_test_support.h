// Helpers shared by the MPEG tests: test files made by ffmpeg, the frames and
// samples ffmpeg decodes them to, and frame comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/call_frame.h"
#include "core/files.h"
#include "core/memory.h"
#include "sound_test_support.h"
#include "test_support.h"

namespace rix::test {
// The helpers of these tests stand apart from those of others (the test
// files are linked into one program).
inline namespace mpeg_support {

// "ffmpeg -v error -y " + args, true when it succeeded.
inline bool Ffmpeg(const std::string &args)
{
    return RunTool("ffmpeg -nostdin -v error -y " + args);
}

// The frames ffmpeg decodes the first video stream of path to: 24-bit
// blue, green, red, every frame the decoder gives (no frame-rate filling).
inline std::vector<std::string> FfmpegFrames(const std::string &path, int32_t width, int32_t height)
{
    const std::string raw = path + ".frames.raw";
    std::vector<std::string> frames;
    if (!Ffmpeg("-i '" + path + "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt bgr24 '" + raw + "'"))
        return frames;
    const std::string all = ReadFile(raw);
    const size_t size = static_cast<size_t>(width) * height * 3;
    for (size_t at = 0; size > 0 && at + size <= all.size(); at += size) frames.push_back(all.substr(at, size));
    std::remove(raw.c_str());
    return frames;
}

// The 16-bit samples ffmpeg decodes the first audio stream of path to.
inline std::vector<int32_t> FfmpegSamples(const std::string &path)
{
    const std::string raw = path + ".samples.raw";
    if (!Ffmpeg("-i '" + path + "' -map 0:a:0 -f s16le -acodec pcm_s16le '" + raw + "'")) return {};
    const std::vector<int32_t> s = Samples(ReadFile(raw), 16);
    std::remove(raw.c_str());
    return s;
}

// Peak signal-to-noise ratio of two frames of bytes, in dB.
inline double PsnrDb(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    double e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        e += d * d;
    }
    if (n == 0) return 0;
    if (e == 0) return 200.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / e);
}

// The largest difference of two frames of bytes.
inline int32_t MaxByteDiff(const std::string &a, const std::string &b)
{
    int32_t m = a.size() == b.size() ? 0 : 255;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        m = std::max(m, std::abs(static_cast<int32_t>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i])));
    return m;
}

// The outcome of a call run in an export's frame, with the change of the
// tracked counts over it.
struct Outcome {
    int32_t status = 0, category = 0, detail = 0;
    int32_t blocks = 0, files = 0;
    bool Failed(int32_t cat, int32_t det) const { return status == 1000 && category == cat && detail == det; }
};

template <class F>
Outcome RunFrame(F &&f)
{
    const int32_t blocks = MemCount(), files = FCount();
    const int32_t status = api::ApiCall("test.RunFrame", std::forward<F>(f));
    return {status, api::Api().status.Category, api::Api().status.Detail, MemCount() - blocks, FCount() - files};
}

// What ffprobe says of one stream ("v:0", "a:0") and of the container
// (format_name): key=value pairs, frames counted.
inline std::map<std::string, std::string> Ffprobe(const std::string &path, const std::string &stream)
{
    std::map<std::string, std::string> fields;
    const std::string out = path + ".probe.txt";
    const std::string cmd = "ffprobe -v error -count_frames -select_streams " + stream +
                            " -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,"
                            "channels,bit_rate:format=format_name,nb_streams -of default=nw=1 '" +
                            path + "' > '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return fields;
    std::istringstream lines(ReadFile(out));
    std::remove(out.c_str());
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

}  // namespace mpeg_support
}  // namespace rix::test
