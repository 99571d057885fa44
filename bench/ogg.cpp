// Ogg Vorbis on ten minutes of 44100 Hz 16-bit stereo (two tones over a
// little noise, so that the encoder has work like music gives it), each
// measured in the same run against its reference:
//   - decoding in the process: OggLoad in one-second loads against ov_read in
//     a plain loop over the same file (libvorbisfile reading it with stdio);
//   - decoding to a WAV file: OggLoad and WAVSave against oggdec, the whole
//     process;
//   - encoding a WAV file: WAVLoad and OggSave at the default quality (0.4)
//     against oggenc -q 4, the whole process.
// The ratios are printed after the Google Benchmark runs.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "formats/ogg.h"
#include "formats/wav.h"
#include "sound/sound_buffer.h"

namespace {

// Rate also serves as the block size: a load or save of Rate frames covers exactly one second of
// the clip.
constexpr int32_t Rate = 44100;
// 600 s at 44100 frames per second make 26,460,000 frames, or 105,840,000 bytes of 16-bit stereo.
// The frame count fits in 32 bits, so the casts of the running position to int32_t lose nothing.
constexpr int32_t Seconds = 600;

// Asks the shell whether it can resolve the tool. Only the exit status matters, so both output
// streams are discarded.
bool Has(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits until the command has ended, so its processor time is already charged to this process's
// finished children when CpuMillis reads it. Callers wrap each path in single quotes for the
// shell.
bool Run(const std::string &cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// Owns the temporary files of the whole run. The constructor writes the input WAV and the Ogg file
// that every decoder reads; the other four paths are outputs of the measured runs, overwritten on
// each pass.
struct Files {
    std::string wav, ogg, outOgg, outWav, refOgg, refWav;
    bool tools = false;
    Files()
    {
        // The process id in the names keeps two benchmark processes running side by side from
        // overwriting each other's files.
        const std::string base = "/tmp/rix_bench_ogg_" + std::to_string(getpid());
        wav = base + "_in.wav";
        ogg = base + "_in.ogg";
        outOgg = base + "_rix.ogg";
        outWav = base + "_rix.wav";
        refOgg = base + "_oggenc.ogg";
        refWav = base + "_oggdec.wav";
        // One flag covers both programs: if either is missing, both comparisons are dropped and
        // the input Ogg comes from the library.
        tools = Has("oggenc") && Has("oggdec");
        rix::WavFile wf{};
        rix::TryMonitored([&] { rix::WAVCreate(&wf, wav); });
        alignas(8) SndBuf snd{};
        RixWaveFormat f{};
        rix::SndSetFormat(&f, Rate, 2, 16);
        // Rate * 4 is 176,400 bytes: one second of two channels with two bytes each. The block is
        // allocated once and refilled for each second.
        rix::TryMonitored([&] { rix::_sndalloc_(&snd, Rate * 4, 1, "Bench.Files.snd"); });
        snd.Format = f;
        snd.Samples = Rate;
        // The fixed seed makes the noise, and so the input WAV, the same in every run.
        uint32_t noise = 12345;
        for (int32_t s = 0; s < Seconds; ++s) {
            auto *p = reinterpret_cast<int16_t *>(snd.SndData);
            for (int32_t i = 0; i < Rate; ++i) {
                // Time counts from the start of the clip and not of the block, so both tones
                // continue without a jump where one second meets the next.
                const double t = s + static_cast<double>(i) / Rate;
                noise = noise * 1664525u + 1013904223u;
                // The top ten bits give 0 to 1023, shifted to -512 to 511. The left channel then
                // peaks at about 12000 + 511 = 12511, well inside the 16-bit range.
                const int32_t n = static_cast<int32_t>(noise >> 22) - 512;
                p[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t) + n);
                // The noise enters this channel with the opposite sign, so the channels differ in
                // more than their tones.
                p[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1250 * t) - n);
            }
            rix::TryMonitored([&] { rix::WAVSave(&wf, &snd); });
        }
        // The WAV must be closed before an encoder opens it again by name.
        rix::TryMonitored([&] { rix::WAVClose(&wf); });
        rix::SndFree(&snd);
        // The file decoded is the field's: oggenc's, or the library's own
        // when oggenc is missing.
        if (!tools || !Run("oggenc -Q -q 4 -o '" + ogg + "' '" + wav + "'")) EncodeRix(ogg);
    }
    // Runs at program exit, since the only instance is a function static. Paths that no run wrote
    // make std::remove fail, which is harmless here.
    ~Files()
    {
        for (const std::string *f : {&wav, &ogg, &outOgg, &outWav, &refOgg, &refWav}) std::remove(f->c_str());
    }
    // WAV to Ogg through the library, in one-second loads and saves.
    int64_t EncodeRix(const std::string &out) const
    {
        rix::WavFile in{};
        rix::OggFile of{};
        alignas(8) SndBuf snd{};
        int64_t frames = 0;
        rix::TryMonitored([&] {
            rix::WAVOpen(&in, wav);
            rix::OggCreate(&of, out);
            for (;;) {
                // frames is both the start of the next load and the result. It advances by what
                // was really loaded, so a short last block is counted correctly.
                rix::WAVLoad(&in, &snd, static_cast<int32_t>(frames), 1, Rate);
                if (snd.Samples <= 0) break;
                rix::OggSave(&of, &snd);
                frames += snd.Samples;
            }
            // Closing belongs to the measured work, as the external encoder's time includes
            // finishing its file too.
            rix::OggClose(&of);
            rix::WAVClose(&in);
        });
        rix::SndFree(&snd);
        return frames;
    }
};

// Builds the files on the first call and hands out the same object afterwards.
Files &TheFiles()
{
    static Files files;
    return files;
}

// ---------------------------------------------------------------- decoding

int64_t DecodeRix()
{
    rix::OggFile of{};
    alignas(8) SndBuf snd{};
    int64_t frames = 0;
    rix::TryMonitored([&] {
        rix::OggOpen(&of, TheFiles().ogg);
        for (;;) {
            // The same buffer goes into every load and is freed once after the loop. The samples
            // are only counted, so the time is that of decoding alone.
            rix::OggLoad(&of, &snd, static_cast<int32_t>(frames), rix::mvContinue, Rate);
            if (snd.Samples <= 0) break;
            frames += snd.Samples;
        }
        rix::OggClose(&of);
    });
    rix::SndFree(&snd);
    return frames;
}

// The reference decoder. It returns frames like DecodeRix, and the caller owns the buffer, so only
// the first pass allocates it.
int64_t DecodePlainLoop(std::vector<char> &buf)
{
    buf.resize(4096);
    OggVorbis_File vf;
    errno = 0;
    if (ov_fopen(TheFiles().ogg.c_str(), &vf) != 0) return 0;
    int64_t bytes = 0;
    int section = 0;
    for (;;) {
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples. One call may return
        // far fewer than 4096 bytes, so n is added up and not the buffer size.
        const long n = ov_read(&vf, buf.data(), static_cast<int>(buf.size()), 0, 2, 1, &section);
        // A hole is a gap in the stream with decodable data after it, so reading goes on. Zero is
        // the end and other negative values are errors; both leave the loop.
        if (n == OV_HOLE) continue;
        if (n <= 0) break;
        bytes += n;
    }
    ov_clear(&vf);
    // A stereo 16-bit frame takes 4 bytes: 105,840,000 bytes are 26,460,000 frames.
    return bytes / 4;
}

int64_t DecodeRixToWav()
{
    rix::OggFile of{};
    rix::WavFile out{};
    alignas(8) SndBuf snd{};
    int64_t frames = 0;
    rix::TryMonitored([&] {
        rix::OggOpen(&of, TheFiles().ogg);
        rix::WAVCreate(&out, TheFiles().outWav);
        for (;;) {
            rix::OggLoad(&of, &snd, static_cast<int32_t>(frames), rix::mvContinue, Rate);
            if (snd.Samples <= 0) break;
            // Each block must be written before the next load reuses the buffer.
            rix::WAVSave(&out, &snd);
            frames += snd.Samples;
        }
        rix::WAVClose(&out);
        rix::OggClose(&of);
    });
    rix::SndFree(&snd);
    return frames;
}

// The time of this call includes starting the shell and the tool, not just the decoding.
bool DecodeOggdec()
{
    return Run("oggdec -Q -o '" + TheFiles().refWav + "' '" + TheFiles().ogg + "'");
}

void OggLoadOneSecondLoads(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRix());
}
BENCHMARK(OggLoadOneSecondLoads)->Unit(benchmark::kMillisecond)->UseRealTime();

void OvReadPlainLoop(benchmark::State &state)
{
    std::vector<char> buf;
    for (auto _ : state) benchmark::DoNotOptimize(DecodePlainLoop(buf));
}
BENCHMARK(OvReadPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void OggToWavFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRixToWav());
}
BENCHMARK(OggToWavFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void OggdecToWavFile(benchmark::State &state)
{
    if (!TheFiles().tools) {
        state.SkipWithError("oggdec not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(DecodeOggdec());
}
// The work happens in a child process, so the benchmark's own processor time would show next to
// nothing; real time is what counts.
BENCHMARK(OggdecToWavFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- encoding

bool EncodeOggenc()
{
    return Run("oggenc -Q -q 4 -o '" + TheFiles().refOgg + "' '" + TheFiles().wav + "'");
}

void WavToOggFile(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(TheFiles().EncodeRix(TheFiles().outOgg));
}
// One iteration is a full encoding of ten minutes of sound. PrintRatios measures the encoders
// again over several rounds.
BENCHMARK(WavToOggFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void OggencWavToOggFile(benchmark::State &state)
{
    if (!TheFiles().tools) {
        state.SkipWithError("oggenc not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(EncodeOggenc());
}
BENCHMARK(OggencWavToOggFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ------------------------------------------------------------------ ratios

// Wall time and processor time of a run; the processor time counts the
// tools started by the run too, and is what a busy machine disturbs least.
struct Time {
    // The huge start values lose against any real measurement, so the first call of Best replaces
    // both.
    double wall = 1e300, cpu = 1e300;
    // The two minima are independent and may come from different rounds: 100 ms wall with 90 ms
    // CPU, then 95 with 92, leave 95 and 90.
    void Best(const Time &t)
    {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

// Sums user and system time of this process and of its children. Children count only once they
// have ended and been waited for, which std::system does.
double CpuMillis()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

template <class F>
Time Measure(F &&f)
{
    const double c0 = CpuMillis();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // Braced initialisers are evaluated left to right, so the wall clock stops before CpuMillis
    // makes its system calls.
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), CpuMillis() - c0};
}

// Finds the size by seeking to the end; a file that cannot be opened counts as 0 bytes.
long FileBytes(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

void PrintRatios()
{
    std::vector<char> buf;
    // Alternating rounds, best of each: both sides see the same cache state.
    Time load, loop, toWav, oggdec, enc, oggenc;
    for (int round = 0; round < 5; ++round) {
        load.Best(Measure([] { DecodeRix(); }));
        loop.Best(Measure([&] { DecodePlainLoop(buf); }));
        toWav.Best(Measure([] { DecodeRixToWav(); }));
        // Without the tools this stays at 1e300, which is why the function returns early below
        // instead of printing ratios from it.
        if (TheFiles().tools) oggdec.Best(Measure([] { DecodeOggdec(); }));
    }
    for (int round = 0; round < 3; ++round) {
        enc.Best(Measure([] { TheFiles().EncodeRix(TheFiles().outOgg); }));
        if (TheFiles().tools) oggenc.Best(Measure([] { EncodeOggenc(); }));
    }
    // The library's time is the numerator, so a ratio above 1 means it was slower than the
    // reference.
    std::printf("10 min 44100 Hz 16-bit stereo, decoding in the process: OggLoad in 1 s loads %.1f ms (%.1f ms CPU), "
                "ov_read plain loop %.1f ms (%.1f ms CPU), ratio %.3fx wall, %.3fx CPU (target at most 1.1x)\n",
                load.wall, load.cpu, loop.wall, loop.cpu, load.wall / loop.wall, load.cpu / loop.cpu);
    if (!TheFiles().tools) {
        std::printf("oggdec/oggenc not found: decoding to WAV %.1f ms, encoding %.1f ms, no ratios\n", toWav.wall,
                    enc.wall);
        return;
    }
    std::printf("decoding to a WAV file: OggLoad + WAVSave %.1f ms (%.1f ms CPU), oggdec %.1f ms (%.1f ms CPU), "
                "ratio %.3fx wall, %.3fx CPU\n",
                toWav.wall, toWav.cpu, oggdec.wall, oggdec.cpu, toWav.wall / oggdec.wall, toWav.cpu / oggdec.cpu);
    std::printf("encoding a WAV file at quality 0.4: WAVLoad + OggSave %.1f ms (%.1f ms CPU, %ld bytes), oggenc -q 4 "
                "%.1f ms (%.1f ms CPU, %ld bytes), ratio %.3fx wall, %.3fx CPU (target at most 1.1x)\n",
                enc.wall, enc.cpu, FileBytes(TheFiles().outOgg), oggenc.wall, oggenc.cpu, FileBytes(TheFiles().refOgg),
                enc.wall / oggenc.wall, enc.cpu / oggenc.cpu);
}

}  // namespace

int main(int argc, char **argv)
{
    // Creates the input files up front, so that no benchmark is charged for generating and
    // encoding them.
    TheFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must run before main returns, because the temporary files are removed at exit and the file
    // sizes are read here.
    PrintRatios();
    return 0;
}
