// A 30-character caption with an outline drawn on each of 300 frames of
// 640x480, RIX (RixTextOut) against FFmpeg's drawtext filter with the same
// font file, size and border on the same frames (libavfilter, one thread);
// and a 1920x1080 24-bit image to a packed DIB and back against memcpy of
// the same bytes.  The ratios are measured in the same run and printed at
// the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "platform/gdi/gdi.h"
#include "rix.h"

#ifdef RIX_HAVE_AVFILTER
extern "C" {
#  include <libavfilter/avfilter.h>
#  include <libavfilter/buffersink.h>
#  include <libavfilter/buffersrc.h>
#  include <libavutil/frame.h>
#  include <libavutil/log.h>
}
#endif

namespace {

// One Run on either side draws this many captions, and the per-frame figures divide by it.
constexpr int Frames = 300;
constexpr int Width = 640, Height = 480;
constexpr int FontPoints = 24;  // 32 pixels to the em at 96 pixels per inch
// drawtext takes its size in pixels, RIX in points, so the two constants must change together: 24
// * 96 / 72 = 32.
constexpr int FontPixels = 32;
constexpr int CaptionX = 20, CaptionY = 400;
const char *const Caption = "Converted with RIX 2.4.2 today";
// The literal is repeated because sizeof on the pointer Caption would give the size of a pointer.
// The - 1 drops the terminating zero. The printed report says 30 characters in fixed text, so a
// new caption must keep that length or change both.
static_assert(sizeof("Converted with RIX 2.4.2 today") - 1 == 30);

// The file fontconfig gives for "Arial": the face both sides draw with.
std::string FontFile()
{
    // The path stays empty when popen fails or fc-match prints nothing, and FFmpegSide takes an
    // empty path as "not available". The format string adds no newline, so the output can go into
    // the filter description as it is.
    std::string file;
    if (std::FILE *p = ::popen("fc-match -f '%{file}' Arial 2>/dev/null", "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) file.append(buf, n);
        ::pclose(p);
    }
    return file;
}

void Pattern(uint8_t *p, int64_t bytes)
{
    // The low byte of i * 7 repeats after 256 bytes, and the shifted term changes the sequence
    // after each 2048 bytes. Byte 3 is 21 ^ 0 = 21; byte 2048 is 0 ^ 1 = 1, where byte 0 was 0.
    for (int64_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
}

// ------------------------------------------------------------ RIX

struct RixSide {
    // Both handles are made before the constructor body runs and are given back in the destructor.
    Qimg *frame = RixImgAlloc();
    TextStyle *style = RixTextAlloc();
    RixSide()
    {
        std::vector<uint8_t> pixels(size_t{Width} * Height * 3);
        Pattern(pixels.data(), static_cast<int64_t>(pixels.size()));
        RixImgSetPixels(frame, Width, Height, 24, pixels.data(), nullptr);
        RixTextSetFont(style, "Arial", FontPoints, 0);
        RixTextSetColor(style, RixRGB(255, 255, 255), RixRGB(0, 0, 0), 0, RIX_TRUE);
        RixTextShadow(style, 2, 1, 1);
    }
    ~RixSide()
    {
        RixTextFree(style);
        RixImgFree(frame);
    }
    void Run()
    {
        // The captions all go onto the same frame at the same place, so from the second one on the
        // text is drawn over itself. The FFmpeg side does likewise by feeding its output back in.
        for (int i = 0; i < Frames; ++i) RixTextOut(frame, style, CaptionX, CaptionY, Caption);
    }
};

RixSide &Rix()
{
    // Built at the first call and kept until the program ends, so the benchmark and the ratio
    // printed later share one frame and one style.
    static RixSide side;
    return side;
}

void CaptionRix(benchmark::State &state)
{
    for (auto _ : state) Rix().Run();
    // The flags make this frames times iterations over time, then invert it to the time per frame
    // in seconds: 300 frames in 30 ms come out as 0.0001, that is 100 us.
    state.counters["frame_us"] =
        benchmark::Counter(Frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(CaptionRix)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ FFmpeg

#ifdef RIX_HAVE_AVFILTER
struct FFmpegSide {
    AVFilterGraph *graph = nullptr;
    // Both contexts belong to the graph and are freed with it, so the destructor doesn't free them
    // itself.
    AVFilterContext *src = nullptr, *sink = nullptr;
    AVFrame *frame = nullptr;
    // Set as the constructor's last step, so an early return leaves it false. Run clears it when a
    // frame fails, and later runs then do nothing.
    bool ok = false;
    // Carries on from one Run to the next, so that the timestamps entering the graph keep rising.
    int64_t pts = 0;
    FFmpegSide()
    {
        av_log_set_level(AV_LOG_ERROR);
        const std::string font = FontFile();
        if (font.empty()) return;
        graph = avfilter_graph_alloc();
        // Has to be set before a filter is added to the graph, and holds the filter to one thread.
        graph->nb_threads = 1;
        char args[256];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=bgr24:time_base=1/30:pixel_aspect=1/1", Width,
                      Height);
        if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0) return;
        if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
            return;
        // Font path and caption stand inside single quotes, so neither may contain one: it would
        // end the quoting and the rest would be parsed as options.
        const std::string chain = "drawtext=fontfile='" + font + "':text='" + Caption +
                                  "':fontsize=" + std::to_string(FontPixels) +
                                  ":fontcolor=white:borderw=1:bordercolor=black:x=" + std::to_string(CaptionX) +
                                  ":y=" + std::to_string(CaptionY);
        // The names are seen from outside the chain: the output of the buffer source feeds the
        // chain's "in", and the chain's "out" feeds the input of the sink. Hence src goes into
        // outputs and sink into inputs.
        AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        const int parsed = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
        // The parser leaves the unconnected ends in the two lists, so they are freed before its
        // result is tested, on success and failure alike.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        // Configuring checks the links and settles the formats; the graph takes no frames before
        // that.
        if (parsed < 0 || avfilter_graph_config(graph, nullptr) < 0) return;
        frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_BGR24;
        frame->width = Width;
        frame->height = Height;
        if (av_frame_get_buffer(frame, 0) < 0) return;
        // linesize may be larger than Width * 3 because of alignment, so the rows are filled one
        // at a time.
        for (int y = 0; y < Height; ++y) Pattern(frame->data[0] + y * frame->linesize[0], Width * 3);
        ok = true;
    }
    ~FFmpegSide()
    {
        // Both calls accept a null pointer, so this also works after the constructor returned
        // early.
        av_frame_free(&frame);
        avfilter_graph_free(&graph);
    }
    // The frame goes through the filter and comes back as the next input:
    // its buffer is the filter's alone, so the text is drawn in place.
    void Run()
    {
        for (int i = 0; i < Frames && ok; ++i) {
            frame->pts = pts++;
            // Adding the frame moves its reference into the graph and leaves frame empty; the sink
            // then fills the same AVFrame again for the next round.
            if (av_buffersrc_add_frame(src, frame) < 0 || av_buffersink_get_frame(sink, frame) < 0) ok = false;
        }
    }
};

FFmpegSide &FFmpeg()
{
    static FFmpegSide side;
    return side;
}

void CaptionFFmpeg(benchmark::State &state)
{
    if (!FFmpeg().ok) {
        state.SkipWithError("FFmpeg's drawtext filter is not available");
        return;
    }
    for (auto _ : state) FFmpeg().Run();
    state.counters["frame_us"] =
        benchmark::Counter(Frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(CaptionFFmpeg)->Unit(benchmark::kMillisecond);
#endif

// ------------------------------------------------------------ DIB round trip

constexpr int DibWidth = 1920, DibHeight = 1080;
// 1920 * 3 = 5760 bytes a row is a multiple of 4, so DIB rows of this width need no padding.
constexpr int64_t DibBytes = int64_t{DibWidth} * DibHeight * 3;

struct DibSide {
    Qimg image{}, back{};
    // Filled with zeros when the object is built, so the timed memcpy writes to memory that has
    // been touched before.
    std::vector<uint8_t> copy = std::vector<uint8_t>(static_cast<size_t>(DibBytes));
    DibSide()
    {
        rix::_imgalloc_(&image, DibWidth, DibHeight, "Bench.DibSide.image", 1, 24);
        Pattern(image.Data, DibBytes);
    }
    ~DibSide()
    {
        rix::ImgFree(&image);
        rix::ImgFree(&back);
    }
    rix::platform::gdi::HGLOBAL ToDib()
    {
        rix::platform::gdi::HGLOBAL dib = nullptr;
        rix::QimgToDibWin3(&image, dib);
        return dib;
    }
    // Takes over the handle from ToDib and frees it, so a handle can be passed in once. The handle
    // itself is used as the address of the bytes, and GlobalSize gives their length.
    void FromDib(rix::platform::gdi::HGLOBAL dib)
    {
        rix::DibToQimg(&back, static_cast<const uint8_t *>(dib),
                       static_cast<int64_t>(rix::platform::gdi::GlobalSize(dib)));
        rix::platform::gdi::GlobalFree(dib);
    }
    void Trip() { FromDib(ToDib()); }
    void Memcpy() { std::memcpy(copy.data(), image.Data, static_cast<size_t>(DibBytes)); }
};

DibSide &Dib()
{
    static DibSide side;
    return side;
}

void DibRoundTrip(benchmark::State &state)
{
    for (auto _ : state) Dib().Trip();
    // The image counts once per trip, though it is converted twice, so the rate compares directly
    // with DibMemcpy.
    state.SetBytesProcessed(state.iterations() * DibBytes);
}
BENCHMARK(DibRoundTrip)->Unit(benchmark::kMillisecond);

void DibMemcpy(benchmark::State &state)
{
    for (auto _ : state) {
        Dib().Memcpy();
        // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * DibBytes);
}
BENCHMARK(DibMemcpy)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ ratios

using rix::bench::Alternate;
using rix::bench::Millis;
using rix::bench::Pair;

void PrintRatios()
{
#ifdef RIX_HAVE_AVFILTER
    if (FFmpeg().ok) {
        const Pair c = Alternate([] { Rix().Run(); }, [] { FFmpeg().Run(); }, 5);
        // The best times are in milliseconds for 300 frames: 30 ms give 1000 * 30 / 300 = 100 us
        // per frame.
        std::printf("a 30-character caption with a 1-pixel outline on 300 frames of 640x480: RIX %.1f us per frame, "
                    "FFmpeg's drawtext %.1f us per frame, RIX takes %.2fx FFmpeg's time (target at most 1.0x)\n",
                    1000 * c.a / Frames, 1000 * c.b / Frames, c.a / c.b);
    } else {
        std::printf("no caption ratio: FFmpeg's drawtext filter or the font is not available\n");
    }
#else
    std::printf("no caption ratio: built without libavfilter\n");
#endif
    DibSide &d = Dib();
    rix::platform::gdi::HGLOBAL dib = nullptr;
    double to = 1e300, from = 1e300;
    // The two halves must alternate, because dib hands the block made by the first lambda to the
    // second, which frees it.
    for (int r = 0; r < 10; ++r) {
        to = std::min(to, Millis([&] { dib = d.ToDib(); }));
        from = std::min(from, Millis([&] { d.FromDib(dib); }));
    }
    // Timed apart from the halves above. Since each figure is a minimum of its own, the trip need
    // not equal their sum.
    const Pair t = Alternate([&] { d.Trip(); }, [&] { d.Memcpy(); }, 10);
    std::printf("a 1920x1080 24-bit image to a packed DIB and back: %.2f ms (to %.2f ms, back %.2f ms), memcpy of "
                "its %lld bytes %.2f ms, the round trip takes %.2fx memcpy (target at most 2x)\n",
                t.a, to, from, static_cast<long long>(DibBytes), t.b, t.a / t.b);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
