#include "formats/row_transfer.h"

#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#  include <tmmintrin.h>
#  define RIX_SSSE3_KERNELS 1
#endif

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

namespace {

enum : int32_t {
    locDsk2Mem = 1,
    locDsk2MemArgs = 2,
    locMem2Dsk = 3,
    locCmps = 4,
    locCmpsAlloc = 5,
    locStaging = 6,
    locDecodable = 7,
    locStageArgs = 8,
    locStageAlloc = 9,
    locWriterDepth = 10,
    locWriterData = 11,
    locWriterSize = 12
};

// Size of the pieces rows are read and written in.
constexpr int64_t StagingBytes = 256 * 1024;
// Writes go in larger pieces: each write call into the file cache costs more.
constexpr int64_t WriteStagingBytes = 1024 * 1024;

#if RIX_SSSE3_KERNELS
// The pixel kernels with byte shuffles, where the processor has them.

// Sixteen pixels (48 bytes) a step, as four groups of four: the four
// 16-byte loads come first; each group's shuffle keeps the 4 bytes after
// its 12 as they are, so the first three stores may reach into the next
// group, and the last stores 12 bytes (8 and 4) only: no load of the next
// step waits for an overlapping store.
__attribute__((target("ssse3"))) int64_t SwapRedBlueShuffled(uint8_t *p, int64_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    int64_t i = 0;
    for (; i + 18 <= count; i += 16) {
        uint8_t *q = p + 3 * i;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 12)), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 24)), order);
        const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 36)), order);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 12), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 24), c);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(q + 36), e);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(e, 8));
        std::memcpy(q + 44, &last, 4);
    }
    return i;
}

// From src into dst: the same steps, with the loads ahead of the stores.
__attribute__((target("ssse3"))) int64_t SwapRedBlueCopyShuffled(const uint8_t *src, uint8_t *dst, int64_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    int64_t i = 0;
    for (; i + 22 <= count; i += 16) {
        const uint8_t *s = src + 3 * i;
        uint8_t *d = dst + 3 * i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 24));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 36));
        // Each store of 16 bytes reaches 4 bytes into the next group, which
        // the next store writes again; the last reaches no further than
        // the pixels after the loop's.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 12), _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 24), _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 36), _mm_shuffle_epi8(e, order));
    }
    return i;
}

// Sixteen pixels a step: blue and green, and red and zero, interleaved into
// blue, green, red, 0 pixels, four of which each shuffle packs into 12
// bytes.  The stores of 16 bytes reach 4 bytes into the next group's place;
// the last of a step stores 12.
__attribute__((target("ssse3"))) int64_t PlanesToBgrShuffled(const uint8_t *red, const uint8_t *green,
                                                             const uint8_t *blue, uint8_t *out, int64_t count)
{
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red + i));
        const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i rLow = _mm_unpacklo_epi8(r, zero), rHigh = _mm_unpackhi_epi8(r, zero);
        uint8_t *o = out + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(_mm_unpacklo_epi16(bgLow, rLow), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 12), _mm_shuffle_epi8(_mm_unpackhi_epi16(bgLow, rLow), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 24),
                         _mm_shuffle_epi8(_mm_unpacklo_epi16(bgHigh, rHigh), pack));
        const __m128i last = _mm_shuffle_epi8(_mm_unpackhi_epi16(bgHigh, rHigh), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 36), last);
        const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(last, 8));
        std::memcpy(o + 44, &tail, 4);
    }
    return i;
}
#endif

}  // namespace

void SwapRedBlue(uint8_t *pixels, int64_t count)
{
    int64_t i = 0;
#if RIX_SSSE3_KERNELS
    if (__builtin_cpu_supports("ssse3")) i = SwapRedBlueShuffled(pixels, count);
#endif
    for (uint8_t *p = pixels + 3 * i; i < count; ++i, p += 3) std::swap(p[0], p[2]);
}

void SwapRedBlueCopy(const uint8_t *src, uint8_t *dst, int64_t count)
{
    int64_t i = 0;
#if RIX_SSSE3_KERNELS
    if (__builtin_cpu_supports("ssse3")) i = SwapRedBlueCopyShuffled(src, dst, count);
#endif
    for (; i < count; ++i) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

void PlanesToBgr(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *out, int64_t count)
{
    int64_t i = 0;
#if RIX_SSSE3_KERNELS
    if (__builtin_cpu_supports("ssse3")) i = PlanesToBgrShuffled(red, green, blue, out, count);
#endif
    for (; i < count; ++i) {
        out[3 * i] = blue[i];
        out[3 * i + 1] = green[i];
        out[3 * i + 2] = red[i];
    }
}

void RequireDecodable(int64_t imageBytes, int64_t codedBytes, int64_t expansion)
{
    int64_t most = 0;
    if (imageBytes <= 0 || imageBytes > StillMaxBytes || codedBytes <= 0 ||
        __builtin_mul_overflow(codedBytes, expansion, &most) || imageBytes > most)
        ErrRaise(ImgErr::HeaderInvalid, locDecodable);
}

bool RowsFit(int64_t offset, int64_t stride, int64_t rows, int64_t lastRowBytes, int64_t fileSize)
{
    if (offset < 0 || stride < 0 || rows <= 0 || lastRowBytes < 0) return false;
    int64_t end = 0;
    if (__builtin_mul_overflow(stride, rows - 1, &end)) return false;
    if (__builtin_add_overflow(end, offset, &end) || __builtin_add_overflow(end, lastRowBytes, &end)) return false;
    return end <= fileSize;
}

void ImgFileClear(ImgFile &imgf)
{
    std::memset(&imgf, 0, sizeof imgf);
}

int64_t ImgFileOpen(ImgFile &imgf, const std::string &name, uint8_t *head, int64_t size)
{
    ImgFileClear(imgf);
    FOpen(imgf.Handle, name, fmRead);
    imgf.FileSize = FSize(imgf.Handle);
    return FReadAvail(imgf.Handle, head, size);
}

void ImgFileSetSize(ImgFile &imgf, int32_t width, int32_t height, int32_t bits)
{
    if (bits == 16) bits = 15;
    imgf.Width = width;
    imgf.Height = height;
    imgf.BitsPerPixel = bits;
    imgf.BytesPerPixel = static_cast<int32_t>((int64_t{bits} + 7) / 8);  // any header value
    imgf.RowBytes = int64_t{width} * imgf.BytesPerPixel;
    // Sizes come from file headers: a product beyond 64 bits reads as the
    // largest size, which every check refuses.
    if (__builtin_mul_overflow(imgf.RowBytes, int64_t{height}, &imgf.ImageBytes))
        imgf.ImageBytes = std::numeric_limits<int64_t>::max();
}

void ImgFileClose(ImgFile &imgf)
{
    TraceScope scope("DadOrov.ImgFileClose");
    if (imgf.Handle != 0) FClose(imgf.Handle);
    imgf.Handle = 0;
    MemFreeP(imgf.CmpsData);
    imgf.CmpsSize = 0;
}

void ImgFileDescribe(const ImgFile &imgf, FmtInfo &info)
{
    info.FileSize = imgf.FileSize;
    info.Width = imgf.Width;
    info.Height = imgf.Height;
    info.BytesPerPixel = imgf.BytesPerPixel;
    info.BitsPerPixel = imgf.BitsPerPixel;
    info.FrameCount = 1;
    if (imgf.Compressed) FFSetText(info.VideoCodec, "Run Length Encoding (RLE)");
    info.HasVideo = FFFlag(imgf.Width > 0 && imgf.Height > 0);
    info.VideoReadable = imgf.Supported;
}

void ForEachStoredRow_(ImgFile &imgf, int64_t rowBytes, int64_t stride,
                       void (*fn)(void *context, int32_t i, const uint8_t *row), void *context)
{
    Monitored("DadOrov.ForEachStoredRow_", [&] {
        if (rowBytes <= 0 || stride < rowBytes || imgf.Height <= 0) ErrRaise(ImgErr::InitFunction, locDsk2MemArgs);
        // Whole rows per piece, at least one: few large reads instead of a
        // read (and a refill of the file buffer) per row.
        int64_t perPiece = stride >= StagingBytes ? 1 : StagingBytes / stride;
        if (perPiece > imgf.Height) perPiece = imgf.Height;
        uint8_t *piece = nullptr;
        MemAlloc(piece, perPiece * stride, locStaging, "DadOrov.ForEachStoredRow_.piece");
        FSeek(imgf.Handle, imgf.DataOffset);
        for (int32_t i = 0; i < imgf.Height;) {
            const int64_t k = perPiece < imgf.Height - i ? perPiece : imgf.Height - i;
            const bool last = i + k == imgf.Height;
            FRead(imgf.Handle, piece, last ? (k - 1) * stride + rowBytes : k * stride);
            for (int64_t j = 0; j < k; ++j) fn(context, static_cast<int32_t>(i + j), piece + j * stride);
            i += static_cast<int32_t>(k);
        }
        MemFreeP(piece);
    });
}

void Dsk2Mem_(ImgFile &imgf, uint8_t *data, int32_t pad)
{
    Monitored("DadOrov.Dsk2Mem_", [&] {
        if (!data || pad < 0 || imgf.Width <= 0 || imgf.Height <= 0 || imgf.RowBytes <= 0)
            ErrRaise(ImgErr::InitFunction, locDsk2MemArgs);
        const int64_t stride = imgf.RowBytes + pad;
        // The last row needs no pad: some writers leave it off.
        if (!RowsFit(imgf.DataOffset, stride, imgf.Height, imgf.RowBytes, imgf.FileSize))
            ErrRaise(ImgErr::DataCorrupted, locDsk2Mem);
        if (pad == 0 && !imgf.BottomUp) {
            // The stored rows are the image: one read.
            FSeek(imgf.Handle, imgf.DataOffset);
            FRead(imgf.Handle, data, imgf.ImageBytes);
            return;
        }
        const int64_t rowBytes = imgf.RowBytes;
        const int32_t height = imgf.Height;
        const bool bottomUp = imgf.BottomUp != 0;
        if (pad == 0) {
            // Bottom-up rows without pads: scatter reads put every stored
            // row straight into its place in the image.
            FReadRows(imgf.Handle, imgf.DataOffset, data + (int64_t{height} - 1) * rowBytes, -rowBytes, height,
                      rowBytes);
            return;
        }
        ForEachStoredRow(imgf, rowBytes, stride, [&](int32_t i, const uint8_t *row) {
            const int64_t y = bottomUp ? height - 1 - i : i;
            std::memcpy(data + y * rowBytes, row, static_cast<size_t>(rowBytes));
        });
    });
}

void Mem2Dsk_(ImgFile &imgf, const Qimg *img, int32_t pad)
{
    Monitored("DadOrov.Mem2Dsk_", [&] {
        if (!img || !img->Data || img->Width <= 0 || img->Height <= 0 || pad < 0 || pad > 4)
            ErrRaise(ImgErr::InitFunction, locMem2Dsk);
        const int64_t rowBytes = int64_t{img->Width} * img->BytesPP;
        const int64_t stride = rowBytes + pad;
        // Rows are gathered bottom-up with their pads into large pieces.
        int64_t perPiece = stride >= WriteStagingBytes ? 1 : WriteStagingBytes / stride;
        if (perPiece > img->Height) perPiece = img->Height;
        uint8_t *piece = nullptr;
        MemAlloc(piece, perPiece * stride, locStaging, "DadOrov.Mem2Dsk_.piece");
        int64_t r = int64_t{img->Height} - 1;
        while (r >= 0) {
            int64_t k = 0;
            for (; k < perPiece && r >= 0; ++k, --r) {
                uint8_t *d = piece + k * stride;
                std::memcpy(d, img->Data + r * rowBytes, static_cast<size_t>(rowBytes));
                if (pad > 0) std::memset(d + rowBytes, 0, static_cast<size_t>(pad));
            }
            FWrite(imgf.Handle, piece, k * stride);
        }
        MemFreeP(piece);
    });
}

void GetCmpsData_(ImgFile &imgf)
{
    Monitored("DadOrov.GetCmpsData_", [&] {
        imgf.CmpsSize = imgf.FileSize - imgf.DataOffset;
        if (imgf.DataOffset < 0 || imgf.CmpsSize <= 0) {
            imgf.CmpsSize = 0;
            ErrRaise(ImgErr::DataCorrupted, locCmps);
        }
        MemAlloc(imgf.CmpsData, imgf.CmpsSize, locCmpsAlloc, "DadOrov.GetCmpsData_.imgf.CmpsData");
        FSeek(imgf.Handle, imgf.DataOffset);
        FRead(imgf.Handle, imgf.CmpsData, imgf.CmpsSize);
    });
}

void WriteStageOpen(WriteStage &stage, int32_t handle, int64_t most, const char *name)
{
    Monitored("DadOrov.WriteStageOpen", [&] {
        std::memset(&stage, 0, sizeof stage);
        if (most <= 0) ErrRaise(ImgErr::InitFunction, locStageArgs);
        stage.Handle = handle;
        stage.Size = most > WriteStagingBytes ? most : WriteStagingBytes;
        MemAlloc(stage.Data, stage.Size, locStageAlloc, name);
    });
}

uint8_t *WriteStageRoom(WriteStage &stage, int64_t n)
{
    if (n > stage.Size - stage.Used) {
        FWrite(stage.Handle, stage.Data, stage.Used);
        stage.Used = 0;
    }
    return stage.Data + stage.Used;
}

void WriteStageClose(WriteStage &stage)
{
    Monitored("DadOrov.WriteStageClose", [&] {
        if (stage.Used > 0) FWrite(stage.Handle, stage.Data, stage.Used);
        stage.Used = 0;
        MemFreeP(stage.Data);
    });
}

const Qimg *WriterImage(const FormatDescriptor &fmt, Qimg *img, Qimg &conv, int32_t maxSide)
{
    return Monitored("DadOrov.WriterImage", [&]() -> const Qimg * {
        if (!ImgValid(img)) ErrRaise(ImgErr::DataCorrupted, locWriterData);
        ImgRequire(img);
        if (img->Width > maxSide || img->Height > maxSide) ErrRaise(ImgErr::NotSupported, locWriterSize);
        const int32_t bpp = FFCompatibleBpp(fmt, img->Bpp);
        if (bpp == NoValue || bpp == 0) ErrRaise(ImgErr::NotSupported, locWriterDepth);
        if (bpp == img->Bpp) return img;
        ImgConvBpp(img, &conv, bpp);
        return &conv;
    });
}

}  // namespace rix
