// Image allocation, copy and exchange, the operation framework, and the three
// simple operations built on it: channel remapping, vertical flip and
// red/blue exchange.
#include <cstring>
#include <utility>

#include "core/error.h"
#include "core/memory.h"
#include "image/image.h"

namespace rix {

namespace {

// Location codes handed to ErrRaise and the allocator beside the error kind. Several checks raise
// the same kind, InitFunction for instance, so the code is what tells them apart; a new check
// needs a value of its own.
enum : int32_t {
    locAlloc = 1001,
    locInitDest = 1002,
    locInitTemp = 1003,
    locInitEx = 1004,
    locCopyData = 1005,
    locRequire = 1006,
    locCopy = 1007,
    locXchg = 1008,
    locAdopt = 1009,
    locRemap = 1010
};

// One row describes how ImgInitEx prepares an operation. work8 is the working depth for an 8-bit
// source and workOther the one for the remaining depths; ImgInfo tests work8 alone for the zero
// case. The single param is copied into the first params slots, so the parameters of an operation
// share one range and default.
struct OpRow {
    int32_t op;
    int32_t work8, workOther;  // 0: every depth kept
    bool inPlace, paletteMode, convertDest, raiseDest;
    int32_t params;
    ImgParam param;
};

// The operations of the framework and their working depths.
constexpr OpRow OpTable[] = {
    {opBrightness, 8, 24, true, true, false, false, 3, {-100, 100, 0}},
    {opContrast, 8, 24, true, true, false, false, 3, {-100, 100, 0}},
    {opDeinterlace, 24, 24, true, false, false, false, 0, {}},
    {opEdgeEnhance, 24, 24, false, false, false, false, 0, {}},
    {opFindEdges, 24, 24, false, false, false, false, 0, {}},
    {opFlipV, 0, 0, true, false, false, false, 0, {}},
    {opGamma, 8, 24, true, true, false, false, 3, {0.01, 5.0, 1.0}},
    {opSharpen, 24, 24, false, false, false, false, 0, {}},
    {opSoften, 24, 24, false, false, false, false, 0, {}},
    {opSwapRB, 8, 24, true, true, false, false, 0, {}},
    {opWhiteBalance, 8, 24, true, true, false, false, 3, {0, 255, 255}},
    {opSprite, 0, 0, false, false, true, false, 0, {}},
    {opResize, 8, 24, false, false, false, false, 0, {}},
    {opResample, 24, 24, false, false, false, false, 0, {}},
    {opInsert, 0, 0, false, false, false, true, 0, {}},
    {opRemap, 8, 24, true, true, false, false, 0, {}},
};

// The inverse of WorkBppIndex, so the order of the two must agree. The last entry belongs to
// unknown depths, and its 0 makes ImgInitEx fall back to the source's own depth.
constexpr int32_t DepthOfIndex[6] = {8, 15, 16, 24, 32, 0};

bool KnownDepth(int32_t bpp)
{
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// The height and width an operation on src works with; a nil source is
// reported by ImgInitEx.
inline int32_t HeightOf(const Qimg *img)
{
    return img ? img->Height : 0;
}
inline int32_t WidthOf(const Qimg *img)
{
    return img ? img->Width : 0;
}

}  // namespace

// Maps a depth to its slot in ImgOpInfo::WorkBpp. Unknown depths share slot 5, so the result can
// index the six entries without a further check.
int32_t WorkBppIndex(int32_t bpp)
{
    switch (bpp) {
    case 8:
        return 0;
    case 15:
        return 1;
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 5;
    }
}

// Gives img a block for width x height pixels and then writes a header to match. The arguments are
// checked before the record changes, and the new size is written after MemAlloc, so a refused
// request does not leave a header describing pixels that were not allocated. The palette is left
// as it was.
void _imgalloc_(Qimg *img, int32_t width, int32_t height, const char *name, int32_t location, int32_t bpp)
{
    Monitored("ImgBasic._imgalloc_", [&] {
        if (!img) ErrRaise(ImgErr::InitFunction, locAlloc);
        // A depth without a pixel layout would give an image that no routine
        // can read; refuse it before the record is touched.
        if (!KnownDepth(bpp)) ErrRaise(ImgErr::InvalidFormat, locAlloc);
        if (width <= 0 || height <= 0) ErrRaise(MemErr::InvalidRequest, location);
        // More than 2^31 pixels never fit a block; refusing them first keeps
        // the byte count within 64 bits.
        const int64_t pixels = int64_t{width} * height;
        if (pixels > 2147483647) ErrRaise(MemErr::Alloc, location);
        const int32_t bytes = BytesOf(bpp);
        const int64_t size = pixels * bytes;
        // A buffer the memory registry does not know, such as a host's, cannot be resized by
        // MemAlloc. The record drops the pointer without freeing it and starts again as an empty
        // image.
        if (!MemTracked(img->Data)) {
            img->Data = nullptr;
            img->Size = img->Width = img->Height = img->BytesPP = img->Bpp = 0;
        }
        MemAlloc(img->Data, size, location, name, mkResize, "(ImgAlloc):");
        img->Size = static_cast<int32_t>(size);
        img->Width = width;
        img->Height = height;
        img->BytesPP = bytes;
        img->Bpp = bpp;
        // The pixels now sit in a tracked block, so ImgFree has to release them even if the record
        // described a host's image before.
        img->External = 0;
    });
}

void ImgFree(Qimg *img)
{
    TraceScope scope("ImgBasic.ImgFree");
    if (!img) return;
    // Through a copy of the address: a Qimg has no alignment of its own, so
    // its Data field may sit at any address inside a host's record.
    void *data = img->Data;
    // A host's buffer stays with the host; the record just forgets it.
    if (!img->External) MemFree(&data);
    // Clears the palette and the External flag too, so the record can be used again as an empty
    // image.
    std::memset(static_cast<void *>(img), 0, sizeof(Qimg));
}

// Tells whether the record has pixels at all. The header is not compared with the block;
// ImgRequire does that.
bool ImgValid(const Qimg *img)
{
    return img && (MemTracked(img->Data) || img->External != 0);
}

// Rewrites the header without touching the pixels. For a tracked image Size is left alone, because
// it describes the block that _imgalloc_ obtained and not the header.
void ImgSetInfo(Qimg *img, int32_t width, int32_t height, int32_t bpp)
{
    img->Width = width;
    img->Height = height;
    img->Bpp = bpp;
    img->BytesPP = BytesOf(bpp);
    if (img->External) {
        // Any header a host gives: the byte count saturates instead of wrapping.
        const double n = static_cast<double>(width) * height * img->BytesPP;
        // For example 40000 x 40000 at 3 bytes is 4.8e9, which is stored as 2147483647; a negative
        // product is stored as 0.
        img->Size = n > 2147483647.0 ? 2147483647 : (n < 0 ? 0 : static_cast<int32_t>(n));
    }
}

// Size, Data and External stay as they are in dst because they describe its own block. The caller
// must see to it that the block fits the copied dimensions.
void ImgCopyInfo(const Qimg *src, Qimg *dst)
{
    if (src == dst) return;
    dst->Width = src->Width;
    dst->Height = src->Height;
    dst->BytesPP = src->BytesPP;
    dst->Bpp = src->Bpp;
}

void ImgCopyPalette(const Qimg *src, Qimg *dst)
{
    if (src && dst && src != dst && src->Bpp == 8) std::memcpy(dst->Palette, src->Palette, sizeof dst->Palette);
}

// Copies pixels and dimensions but not the palette; ImgDone relies on this in palette mode, where
// dst already holds a computed palette that must survive.
void ImgCopyData(const Qimg *src, Qimg *dst)
{
    Monitored("ImgBasic.ImgCopyData", [&] {
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locCopyData);
        if (src == dst) return;
        // The whole source is read: its header must match its pixels.
        ImgRequire(src);
        _imgalloc_(dst, src->Width, src->Height, "ImgBasic.ImgCopyData.dest", locCopyData, src->Bpp);
        // The byte count comes from the header in 64 bits and not from Size, which saturates for a
        // host's image.
        const int64_t n = int64_t{src->Width} * src->Height * src->BytesPP;
        std::memcpy(dst->Data, src->Data, static_cast<size_t>(n));
    });
}

void ImgCopy(const Qimg *src, Qimg *dst)
{
    Monitored("ImgBasic.ImgCopy", [&] {
        if (!src || !dst) ErrRaise(ImgErr::InitFunction, locCopy);
        if (src == dst) return;
        // The pixels first: ImgCopyData sets the header together with the
        // block, so a failed allocation leaves dst's header matching its
        // pixels instead of claiming the larger source size.
        ImgCopyData(src, dst);
        ImgCopyInfo(src, dst);
        ImgCopyPalette(src, dst);
    });
}

void ImgXchg(Qimg *a, Qimg *b)
{
    Monitored("ImgBasic.ImgXchg", [&] {
        if (!a || !b) ErrRaise(MemErr::Manager, locXchg);
        if (a == b) return;
        MemXchg(reinterpret_cast<void **>(&a->Data), reinterpret_cast<void **>(&b->Data));
        std::swap(*a, *b);
    });
}

// Moves an image from one record to another without copying pixels. What img held before is
// released first, and from ends up empty.
void ImgAdopt(Qimg *img, Qimg *from)
{
    Monitored("ImgBasic.ImgAdopt", [&] {
        if (!img || !from) ErrRaise(ImgErr::InitFunction, locAdopt);
        if (img == from) return;
        ImgFree(img);
        *img = *from;
        // The registry knows a block by the address of the pointer that owns it, and that pointer
        // has just moved from one record to the other.
        MemSetOwner(img->Data, reinterpret_cast<void **>(&img->Data));
        // Cleared and not freed: the block belongs to img now, and a pointer left here would let a
        // later ImgFree release it a second time.
        std::memset(static_cast<void *>(from), 0, sizeof(Qimg));
    });
}

// The gate before pixels are read: known depth, matching BytesPP, positive dimensions and enough
// bytes behind Data. Raises InvalidFormat otherwise, also for a null img.
void ImgRequire(const Qimg *img)
{
    const bool known = img && (img->Bpp == 8 || img->Bpp == 15 || img->Bpp == 16 || img->Bpp == 24 || img->Bpp == 32);
    bool ok = known && img->Data && img->Width > 0 && img->Height > 0 && img->BytesPP == BytesOf(img->Bpp);
    // A host's header may claim any size: the pixel count is bounded before
    // the byte count is formed.
    if (ok) ok = int64_t{img->Width} * img->Height <= (int64_t{1} << 40);
    if (ok) {
        const int64_t need = int64_t{img->Width} * img->Height * img->BytesPP;
        // A tracked block is measured by the registry. A host's buffer has no recorded size, so
        // its header is taken at its word; a pointer that is neither gets -1 and fails the
        // comparison.
        const int64_t have = MemTracked(img->Data) ? MemBlockSize(img->Data) : (img->External ? need : -1);
        ok = have >= need;
    }
    if (!ok) ErrRaise(ImgErr::InvalidFormat, locRequire);
}

void PalGrey(uint8_t *palette)
{
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
}

void PalGreyInverse(uint8_t *palette)
{
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(255 - i);
}

// The defaults for an operation without a table row: work in 24 bits whatever the source depth,
// and allow the result to overwrite the source.
void ImgInitInfo(ImgOpInfo &info)
{
    info = ImgOpInfo{};
    for (int32_t &w : info.WorkBpp) w = 24;
    info.InPlace = true;
}

// Fills info from the operation's row in OpTable. An op that has no row keeps the defaults of
// ImgInitInfo.
void ImgInfo(ImgOpInfo &info, int32_t op)
{
    ImgInitInfo(info);
    info.Op = op;
    for (const OpRow &r : OpTable) {
        if (r.op != op) continue;
        for (int i = 0; i < 6; ++i) {
            // With opBrightness slot 0 becomes 8 and the other five 24; with opFlipV the slots
            // become 8, 15, 16, 24, 32 and 0.
            if (r.work8 == 0)
                info.WorkBpp[i] = DepthOfIndex[i];  // every depth kept
            else
                info.WorkBpp[i] = i == 0 ? r.work8 : r.workOther;
        }
        info.InPlace = r.inPlace;
        info.PaletteMode = r.paletteMode;
        info.ConvertDest = r.convertDest;
        info.RaiseDest = r.raiseDest;
        info.ParamCount = r.params;
        for (int32_t i = 0; i < r.params; ++i) info.Params[i] = r.param;
        return;
    }
}

// Chooses where an operation reads and writes and records it in pair. Height comes before width in
// the parameters. The caller then loops over SrcData and DstData and must finish with ImgDone,
// which delivers the result and frees Temp.
void ImgInitEx(const ImgOpInfo &info, ImgOpPair &pair, Qimg *src, int32_t height, int32_t width, Qimg *dst)
{
    Monitored("ImgBasic.ImgInitEx", [&] {
        // The flags and Temp must start at zero: the branches below set just the ones they need,
        // and ImgDone acts on whatever is set.
        std::memset(static_cast<void *>(&pair), 0, sizeof pair);
        if (!dst || !src) ErrRaise(ImgErr::InitFunction, locInitEx);
        ImgRequire(src);
        int32_t f = info.WorkBpp[WorkBppIndex(src->Bpp)];
        if (f == 0) f = src->Bpp;  // an unknown depth is kept by "every depth" operations
        // The deeper of the two depths wins. An 8-bit source on a 24-bit dst gives f = 24 and the
        // source is converted into Temp below; a 24-bit source on an 8-bit dst widens dst itself.
        if (info.RaiseDest && f != dst->Bpp) {
            if (dst->Bpp < f)
                ImgConvBpp(dst, dst, f);
            else
                f = dst->Bpp;
        } else if (info.ConvertDest && f != dst->Bpp) {
            ImgConvBpp(dst, dst, f);
        }
        // The source is read from a converted copy in Temp. Its pixels are then apart from dst, so
        // src and dst may be the same record even for an operation that cannot work in place.
        if (f != src->Bpp) {
            ImgConvBpp(src, &pair.Temp, f);
            pair.Src = &pair.Temp;
            pair.FreeTemp = true;
            pair.Dst = dst;
        } else if (info.InPlace || src != dst) {
            pair.Src = src;
            pair.Dst = dst;
        } else {
            // Source and destination are one record and the operation still needs unaltered source
            // pixels while it writes. The result goes to Temp, and Exchange has ImgDone put it in
            // the source's place.
            _imgalloc_(&pair.Temp, width, height, "ImgBasic.ImgInitEx.temp_ih", locInitTemp, f);
            pair.FreeTemp = true;
            pair.Exchange = true;
            pair.Src = src;
            pair.Dst = &pair.Temp;
        }
        // When both are the same record the pixels are altered where they lie, and allocating here
        // would disturb the block about to be read.
        if (pair.Src != pair.Dst) {
            _imgalloc_(pair.Dst, width, height, "ImgBasic.ImgInitEx.pdest^", locInitDest, f);
            ImgSetInfo(pair.Dst, width, height, f);
        }
        Qimg &s = *pair.Src;
        Qimg &d = *pair.Dst;
        pair.SrcRowBytes = int64_t{s.Width} * s.BytesPP;
        pair.SrcBytes = pair.SrcRowBytes * s.Height;
        pair.DstRowBytes = int64_t{width} * d.BytesPP;
        pair.DstBytes = pair.DstRowBytes * height;
        pair.SrcPixels = int64_t{s.Width} * s.Height;
        pair.DstPixels = int64_t{width} * height;
        pair.Width = width;
        pair.Height = height;
        // For an 8-bit image a per-colour operation changes the 256 palette entries, 768 bytes, in
        // place of the pixels. CopyData then tells ImgDone to bring the indices across unchanged.
        if (info.PaletteMode && s.Bpp == 8) {
            pair.SrcCount = pair.DstCount = 256;
            pair.SrcData = s.Palette;
            pair.DstData = d.Palette;
            pair.SrcLen = pair.DstLen = 768;
            pair.CopyData = true;
        } else {
            pair.SrcCount = pair.SrcPixels;
            pair.DstCount = pair.DstPixels;
            pair.SrcData = s.Data;
            pair.DstData = d.Data;
            pair.SrcLen = pair.SrcBytes;
            pair.DstLen = pair.DstBytes;
        }
        pair.CopyPalette = s.Bpp == 8;
    });
}

// Completes what ImgInitEx set up. The copies come first because pair.Dst may be Temp, which the
// adoption empties.
void ImgDone(ImgOpPair &pair)
{
    Monitored("ImgBasic.ImgDone", [&] {
        // In palette mode the palette in Dst is the result, so the indices are copied and the
        // source palette must not be copied over it. In place, ImgCopyData sees one record twice
        // and returns.
        if (pair.CopyData)
            ImgCopyData(pair.Src, pair.Dst);
        else if (pair.CopyPalette)
            ImgCopyPalette(pair.Src, pair.Dst);
        // The result in Temp replaces the source (ImgAdopt also takes over a
        // host's image, whose buffer cannot be exchanged).
        if (pair.Exchange) ImgAdopt(pair.Src, &pair.Temp);
        if (pair.FreeTemp) ImgFree(&pair.Temp);
        // After the exchange the result lives in the source record.
        Qimg *result = pair.Exchange ? pair.Src : pair.Dst;
        result->Width = pair.Width;
        result->Height = pair.Height;
    });
}

// tables holds 768 bytes: 256 for red, then green, then blue. The pixels and palette entries run
// blue, green, red, hence the crossed indices in the loop. Sources of 15, 16 or 32 bits give a
// 24-bit result.
void ImgRemap(Qimg *src, Qimg *dst, const uint8_t *tables)
{
    Monitored("ImgBasic.ImgRemap", [&] {
        if (!tables) ErrRaise(ImgErr::InitFunction, locRemap);
        ImgOpInfo info;
        ImgInfo(info, opRemap);
        ImgOpPair p;
        ImgInitEx(info, p, src, HeightOf(src), WidthOf(src), dst);
        const uint8_t *s = p.SrcData;
        uint8_t *d = p.DstData;
        const uint8_t *red = tables, *green = tables + 256, *blue = tables + 512;
        // The step of 3 fits both forms SrcData can take here, 24-bit pixels and palette entries.
        for (int64_t i = 0; i < p.SrcCount; ++i, s += 3, d += 3) {
            const uint8_t b = s[0], g = s[1], r = s[2];
            d[0] = blue[b];
            d[1] = green[g];
            d[2] = red[r];
        }
        ImgDone(p);
    });
}

void ImgSwapRB(Qimg *src, Qimg *dst)
{
    Monitored("ImgBasic.ImgSwapRB", [&] {
        ImgOpInfo info;
        ImgInfo(info, opSwapRB);
        ImgOpPair p;
        ImgInitEx(info, p, src, HeightOf(src), WidthOf(src), dst);
        const uint8_t *s = p.SrcData;
        uint8_t *d = p.DstData;
        for (int64_t i = 0; i < p.SrcCount; ++i, s += 3, d += 3) {
            // The three bytes are read before the first write because s and d are the same address
            // when working in place.
            const uint8_t b = s[0], g = s[1], r = s[2];
            d[0] = r;
            d[1] = g;
            d[2] = b;
        }
        ImgDone(p);
    });
}

// The depth is kept, so whole rows are moved as bytes whatever the pixel layout.
void ImgFlipV(Qimg *src, Qimg *dst)
{
    Monitored("ImgBasic.ImgFlipV", [&] {
        ImgOpInfo info;
        ImgInfo(info, opFlipV);
        ImgOpPair p;
        ImgInitEx(info, p, src, HeightOf(src), WidthOf(src), dst);
        const int64_t row = p.SrcRowBytes;
        const int32_t h = p.Src->Height;
        if (p.Src != p.Dst) {
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(p.Dst->Data + (h - 1 - r) * row, p.Src->Data + r * row, static_cast<size_t>(row));
        } else {
            // Exchanges rows from the outside inwards. With h = 5 these are 0 and 4, then 1 and 3;
            // row 2 is its own mirror and stays.
            for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
                std::swap_ranges(p.Src->Data + top * row, p.Src->Data + (top + 1) * row, p.Src->Data + bottom * row);
        }
        ImgDone(p);
    });
}

}  // namespace rix
