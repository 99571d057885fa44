// The objects of the graphics device stand-in behind their handles: the
// handle table, contexts and their selections, bitmaps and DIB sections,
// the blits between them, palettes, brushes and global memory.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi_internal.h"

namespace rix::platform::gdi {

using namespace impl;

namespace impl {

namespace {

// The one state shared by the whole layer. Its mutex is not recursive: functions ending in Locked
// expect the caller to hold it, while Find, FindAs and Register take it themselves, so calling one
// of these with the lock held would deadlock. Calls turn a handle into a shared pointer first and
// then work on the object, which therefore outlives a concurrent deletion of its handle.
GdiState gGdi;

// The twenty colours a palette device keeps for itself, and the default
// palette of every context.
constexpr PALETTEENTRY StaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

// What GetDeviceCaps reports as resolution when no surface gives one: for a null context and for
// memory contexts.
constexpr int32_t ScreenWidth = 1920, ScreenHeight = 1080;
// CreatePalette refuses a logical palette whose palVersion differs from this.
constexpr WORD LogPaletteVersion = 0x300;

// Handles are plain numbers, not addresses. The counter moves up by 4 and erased numbers are not
// given back to it, so a stale handle finds nothing instead of a newer object. Movable global
// blocks draw from the same counter.
HGDIOBJ RegisterLocked(std::shared_ptr<Object> object)
{
    GdiState &g = gGdi;
    const uintptr_t h = g.nextHandle;
    g.nextHandle += 4;
    g.objects.emplace(h, std::move(object));
    return reinterpret_cast<HGDIOBJ>(h);
}

// A null handle needs no special case: numbering starts at 0x10000, so 0 is not in the table and
// the lookup yields null.
std::shared_ptr<Object> FindLocked(HGDIOBJ handle)
{
    const auto it = gGdi.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == gGdi.objects.end() ? nullptr : it->second;
}

// The counterpart of FindAs for callers already holding the lock. The kind test is what makes the
// unchecked cast valid, so kind must be the one T's constructor sets.
template <class T>
std::shared_ptr<T> FindLockedAs(HGDIOBJ handle, Kind kind)
{
    std::shared_ptr<Object> o = FindLocked(handle);
    if (!o || o->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(o);
}

// Sets the first 20 entries only; the count of 20 keeps readers such as ReadDib from using the
// ones behind them.
void FillStaticPalette(Palette &p)
{
    p.count = 20;
    std::copy(std::begin(StaticColours), std::end(StaticColours), p.entries);
}

// The stock objects, made at the first context or request (under the lock).
void MakeStockLocked()
{
    GdiState &g = gGdi;
    // The bitmap's handle doubles as the mark that all five stock objects exist, so repeated calls
    // cost one test.
    if (g.stockBitmap) return;
    auto mono = std::make_shared<Bitmap>();
    mono->width = mono->height = 1;
    mono->bpp = 1;
    // One pixel of one bit still takes a full row of 4 bytes, the padding StrideOf gives.
    mono->stride = 4;
    mono->bits = static_cast<uint8_t *>(std::calloc(4, 1));
    mono->colorCount = 2;
    mono->colors[1] = {255, 255, 255, 0};
    // The stock font gets no face here; FontOf resolves it when text is first measured or drawn,
    // so making a context does not load a font.
    auto font = std::make_shared<Font>();
    font->logFont.lfHeight = 16;
    font->logFont.lfWeight = FW_NORMAL;
    std::strcpy(font->logFont.lfFaceName, "sans-serif");
    auto palette = std::make_shared<Palette>();
    FillStaticPalette(*palette);
    auto white = std::make_shared<Brush>();
    white->colour = RGB(255, 255, 255);
    auto black = std::make_shared<Brush>();
    for (Object *o :
         {static_cast<Object *>(mono.get()), static_cast<Object *>(font.get()), static_cast<Object *>(palette.get()),
          static_cast<Object *>(white.get()), static_cast<Object *>(black.get())})
        o->stock = true;
    // The stock flag is set before the objects enter the table, so none can be found there as an
    // ordinary object that DeleteObject would erase.
    g.stockBitmap = RegisterLocked(mono);
    g.stockFont = RegisterLocked(font);
    g.stockPalette = RegisterLocked(palette);
    g.stockWhiteBrush = RegisterLocked(white);
    g.stockBlackBrush = RegisterLocked(black);
    // GdiObjectCount subtracts this; it must match the number of objects registered above.
    g.stockCount = 5;
}

// Selects object into the slot of a context: the previous handle, or null
// when the object cannot go there (under the lock).
template <class T>
HGDIOBJ Swap(std::shared_ptr<T> &slot, HGDIOBJ &slotHandle, const std::shared_ptr<T> &object, HGDIOBJ handle)
{
    // Checks nothing itself: callers have made sure of the kind, of a non-null object and of a
    // bitmap's other uses. The old object's count falls before the new one's rises, so selecting
    // the same object again goes from 1 to 0 and back to 1. The handle is kept beside the pointer
    // because callers expect the previous handle back.
    const HGDIOBJ previous = slotHandle;
    if (slot && !slot->stock) --slot->selections;
    slot = object;
    slotHandle = handle;
    if (!object->stock) ++object->selections;
    return previous;
}

// Takes back the selections of a context that is going away, under the lock. Without this the
// counts would stay above 0 and DeleteObject would refuse those objects for good. The surface is
// not among them, since it is not selected and has no handle.
void Release(Dc &dc)
{
    for (Object *o : {static_cast<Object *>(dc.bitmap.get()), static_cast<Object *>(dc.font.get()),
                      static_cast<Object *>(dc.palette.get()), static_cast<Object *>(dc.brush.get())})
        if (o && !o->stock) --o->selections;
    dc.bitmap.reset();
    dc.font.reset();
    dc.palette.reset();
    dc.brush.reset();
}

// Builds a context with the stock objects in its slots but does not register it, so that a caller
// can still change it first, as SurfaceDC does. The slots are filled directly, without Swap,
// because stock objects keep no selection count.
std::shared_ptr<Dc> NewDcLocked(int32_t deviceBpp, bool paletteDevice)
{
    MakeStockLocked();
    auto dc = std::make_shared<Dc>();
    dc->deviceBpp = deviceBpp;
    dc->paletteDevice = paletteDevice;
    // The 1 by 1 monochrome bitmap is what a fresh memory context draws into until another one is
    // selected.
    dc->bitmap = FindLockedAs<Bitmap>(gGdi.stockBitmap, Kind::Bitmap);
    dc->bitmapHandle = gGdi.stockBitmap;
    dc->font = FindLockedAs<Font>(gGdi.stockFont, Kind::Font);
    dc->fontHandle = gGdi.stockFont;
    dc->palette = FindLockedAs<Palette>(gGdi.stockPalette, Kind::Palette);
    dc->paletteHandle = gGdi.stockPalette;
    dc->brush = FindLockedAs<Brush>(gGdi.stockWhiteBrush, Kind::Brush);
    dc->brushHandle = gGdi.stockWhiteBrush;
    return dc;
}

// ------------------------------------------------------------ DIB headers

// What a DIB header and its table say about the rows that follow it.
struct DibDesc {
    // The sign of the header's height moves into topDown: a biHeight of -480 becomes height 480
    // with topDown set.
    int32_t width = 0, height = 0;  // height > 0
    bool topDown = false;
    int32_t bpp = 0;
    int64_t stride = 0;
    uint32_t masks[3] = {};
    int32_t colorCount = 0;
    RGBQUAD colors[256] = {};
};

// The depths the layer stores. Zero is not among them, so GetDIBits has to handle its description
// request, a biBitCount of 0, before asking here.
bool ValidDibBpp(int32_t bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Reads a caller's header; the colours of DIB_PAL_COLORS tables come from
// the palette selected into dc.
bool ReadDib(const BITMAPINFO *info, UINT usage, const Dc *dc, DibDesc &d)
{
    if (!info) return false;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // Longer headers than the 40-byte one are accepted; biSize then tells where the colour table
    // starts.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096) return false;
    // INT_MIN is refused because its negation two steps below would overflow.
    if (h.biWidth <= 0 || h.biWidth > MaxBitmapSide || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    if (h.biPlanes != 1 || !ValidDibBpp(h.biBitCount)) return false;
    const bool fields = h.biCompression == BI_BITFIELDS;
    // Masks are accepted at 16 and 32 bits only, and a colour table is read only at 8 bits or
    // less, so the two never compete for the bytes after the header.
    if (h.biCompression != BI_RGB && !(fields && (h.biBitCount == 16 || h.biBitCount == 32))) return false;
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
    d.width = h.biWidth;
    d.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (d.height > MaxBitmapSide) return false;
    d.topDown = h.biHeight < 0;
    d.bpp = h.biBitCount;
    d.stride = StrideOf(d.width, d.bpp);
    const uint8_t *after = reinterpret_cast<const uint8_t *>(info) + sizeof(BITMAPINFOHEADER);
    if (fields) std::memcpy(d.masks, after, sizeof d.masks);  // inside the larger headers, or after a 40-byte one
    if (d.bpp <= 8) {
        // A biClrUsed of 0, or one beyond the depth's limit, means the full table: at 4 bits, 0
        // and 300 both give 16 while 10 gives 10. The caller's header must be followed by that
        // many entries.
        const int32_t limit = 1 << d.bpp;
        d.colorCount =
            h.biClrUsed == 0 || h.biClrUsed > static_cast<DWORD>(limit) ? limit : static_cast<int32_t>(h.biClrUsed);
        const uint8_t *table = reinterpret_cast<const uint8_t *>(info) + h.biSize;
        if (usage == DIB_RGB_COLORS) {
            std::memcpy(d.colors, table, sizeof(RGBQUAD) * static_cast<size_t>(d.colorCount));
        } else {
            // This kind of table holds 16-bit indices into a palette, so it cannot be read without
            // a context; CreateDIBSection with a null context fails here.
            if (!dc || !dc->palette) return false;
            for (int32_t i = 0; i < d.colorCount; ++i) {
                WORD index;
                // Copied bytewise, so the table needs no particular alignment.
                std::memcpy(&index, table + 2 * i, 2);
                const Palette &p = *dc->palette;
                // An index past the palette's last entry gives black rather than failing the whole
                // header.
                const PALETTEENTRY e = index < p.count ? p.entries[index] : PALETTEENTRY{0, 0, 0, 0};
                // A palette entry starts with red and a table entry with blue, hence the reversed
                // order.
                d.colors[i] = {e.peBlue, e.peGreen, e.peRed, 0};
            }
        }
    }
    return true;
}

// The colour table GetDIBits gives a depth of 8 bits or less that the
// bitmap does not have itself: black and white, the sixteen colours of the
// palette devices, or those and a colour cube.
int32_t DefaultTable(int32_t bpp, RGBQUAD *colors)
{
    if (bpp == 1) {
        colors[0] = {0, 0, 0, 0};
        colors[1] = {255, 255, 255, 0};
        return 2;
    }
    // Positions in StaticColours. Entries 8 to 11 are left out, and the darker grey, 12, goes
    // before the lighter one, 7.
    static constexpr int32_t Sixteen[16] = {0, 1, 2, 3, 4, 5, 6, 12, 7, 13, 14, 15, 16, 17, 18, 19};
    for (int32_t i = 0; i < 16; ++i) {
        const PALETTEENTRY &e = StaticColours[Sixteen[i]];
        colors[i] = {e.peBlue, e.peGreen, e.peRed, 0};
    }
    if (bpp == 4) return 16;
    // The cube follows at 16 with blue running fastest, in steps of 51 from 0 to 255. Red 1, green
    // 2, blue 3 lands at 16 + 36 + 12 + 3 = 67 and is the colour 51, 102, 153.
    int32_t n = 16;
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t g = 0; g < 6; ++g)
            for (int32_t b = 0; b < 6; ++b)
                colors[n++] = {static_cast<BYTE>(b * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(r * 51), 0};
    // The sixteen and the cube's 216 colours fill 232 places; the remaining 24 are greys from 8 to
    // 238 in steps of 10.
    for (int32_t i = 0; n < 256; ++i) {
        const BYTE v = static_cast<BYTE>(8 + i * 10);
        colors[n++] = {v, v, v, 0};
    }
    return 256;
}

// Tells whether a stored value means the same colour in both layouts. Index formats need equal
// tables, compared up to their count, and mask formats equal masks; for the others the format
// alone decides.
bool SameLayout(const PixelLayout &a, const PixelLayout &b)
{
    if (a.fmt != b.fmt) return false;
    switch (a.fmt) {
    case PixFmt::Mono:
    case PixFmt::Index4:
    case PixFmt::Index8:
        return a.colorCount == b.colorCount && std::equal(a.lut, a.lut + a.colorCount, b.lut);
    case PixFmt::Masks16:
    case PixFmt::Masks32:
        return std::equal(a.masks, a.masks + 3, b.masks);
    default:
        return true;
    }
}

// Copies n pixels between rows of two layouts, through a row of values
// unless the layouts are the same.
void CopyPixels(const uint8_t *src, int32_t xs, const PixelLayout &ls, uint8_t *dst, int32_t xd, const PixelLayout &ld,
                int32_t n, std::vector<uint32_t> &buffer)
{
    // Equal layouts copy their stored bytes, which spares the conversion and keeps an index as it
    // is even where the table holds its colour twice. Below 8 bits pixels share bytes and the two
    // columns may start at different bits, so those rows go through the buffer.
    if (SameLayout(ls, ld) && ls.bpp >= 8) {
        const int64_t bytes = ls.bpp / 8;
        // The move, unlike a plain copy, allows source and destination to overlap.
        std::memmove(dst + xd * bytes, src + xs * bytes, static_cast<size_t>(n * bytes));
        return;
    }
    // The buffer belongs to the caller and only grows, so one allocation usually serves all rows
    // of a call.
    if (buffer.size() < static_cast<size_t>(n)) buffer.resize(static_cast<size_t>(n));
    DecodeRow(src, xs, n, ls, buffer.data());
    EncodeRow(buffer.data(), n, ld, dst, xd);
}

}  // namespace

GdiState::~GdiState()
{
    // The objects go first: fonts among them hold faces of the font library.
    objects.clear();
}

GdiState &Gdi()
{
    return gGdi;
}

// The lock covers the lookup alone. The returned pointer shares ownership, so the object stays
// valid for the caller even when its handle is deleted right after.
std::shared_ptr<Object> Find(HGDIOBJ handle)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    return FindLocked(handle);
}

HGDIOBJ Register(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    return RegisterLocked(std::move(object));
}

int64_t StrideOf(int32_t width, int32_t bpp)
{
    // Rounds the row's bits up to whole 32-bit words. Ten pixels of 24 bits are 240 bits, which
    // take 8 words or 32 bytes; nine pixels of 1 bit take one word, 4 bytes.
    return ((int64_t{width} * bpp + 31) / 32) * 4;
}

std::shared_ptr<Bitmap> NewBitmap(int32_t width, int32_t height, int32_t bpp)
{
    // With the sides bounded first, stride times height stays far inside 64 bits, so the byte
    // limit below compares a true product.
    if (width <= 0 || height <= 0 || width > MaxBitmapSide || height > MaxBitmapSide || !ValidDibBpp(bpp))
        return nullptr;
    const int64_t stride = StrideOf(width, bpp);
    const int64_t bytes = stride * height;
    if (bytes > MaxBitmapBytes) return nullptr;
    auto b = std::make_shared<Bitmap>();
    // The bitmap owns this memory from here on, and its destructor frees it when the last
    // reference goes.
    b->bits = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes), 1));
    if (!b->bits) return nullptr;
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    b->stride = stride;
    // The table gets its full length but stays black apart from the monochrome white. Callers with
    // colours of their own, such as CreateDIBSection and CreateCompatibleBitmap, overwrite it
    // before registering the bitmap.
    if (bpp <= 8) b->colorCount = 1 << bpp;
    if (bpp == 1) b->colors[1] = {255, 255, 255, 0};
    return b;
}

}  // namespace impl

// ------------------------------------------------------------ arithmetic

int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    // Minus one stands for a zero divisor and for a result outside 32 bits, but it can also be an
    // ordinary result, so a caller cannot tell failure from the value alone.
    if (c == 0) return -1;
    const int64_t p = int64_t{a} * b;
    int64_t q = p / c;
    // The division cuts towards zero, and the remainder then decides the rounding. For 7 * 1 / 2
    // the quotient is 3 and the remainder 1; twice 1 reaches 2, so the result is 4. For -7 it is
    // -3 and then -4.
    const int64_t r = p % c;
    // Halves away from zero.
    if (2 * (r < 0 ? -r : r) >= (c < 0 ? -int64_t{c} : int64_t{c})) q += ((p < 0) != (c < 0)) ? -1 : 1;
    // The 64-bit quotient can exceed the range even for a small divisor: INT32_MIN * 1 / -1 is
    // 2147483648.
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int32_t>(q);
}

// ------------------------------------------------------------ contexts

HDC CreateCompatibleDC(HDC dc)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    // Without a reference context the new one is like a 32-bit device without a palette. From a
    // reference only the depth and the palette property are taken, not its selections or colours.
    int32_t bpp = 32;
    bool palette = false;
    if (dc) {
        const auto ref = FindLockedAs<Dc>(dc, Kind::Dc);
        if (!ref) return nullptr;
        bpp = ref->deviceBpp;
        palette = ref->paletteDevice;
    }
    return static_cast<HDC>(RegisterLocked(NewDcLocked(bpp, palette)));
}

BOOL DeleteDC(HDC dc)
{
    // Declared outside the locked block so that the context, if this is its last reference, is
    // destroyed after the lock is given up. The selection counts are guarded by the lock, so
    // Release has to run inside it.
    std::shared_ptr<Dc> d;
    {
        std::lock_guard<std::mutex> guard(gGdi.lock);
        d = FindLockedAs<Dc>(dc, Kind::Dc);
        if (!d) return 0;
        gGdi.objects.erase(reinterpret_cast<uintptr_t>(dc));
        Release(*d);
    }
    return 1;
}

int32_t GetDeviceCaps(HDC dc, int32_t index)
{
    std::shared_ptr<Dc> d;
    // A null context is a valid question about the screen, whereas a handle that names no context
    // gives 0.
    if (dc) {
        d = FindAs<Dc>(dc, Kind::Dc);
        if (!d) return 0;
    }
    const bool palette = d && d->paletteDevice;
    switch (index) {
    case HORZRES:
        return d && d->surface ? d->surface->width : ScreenWidth;
    case VERTRES:
        return d && d->surface ? d->surface->height : ScreenHeight;
    case BITSPIXEL:
        return d ? d->deviceBpp : 32;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return palette ? 20 : -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | (palette ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY: {
        // Taken only here because FindAs above takes and leaves the same lock;
        // SetScreenPixelsPerInch may write the value from another thread.
        std::lock_guard<std::mutex> guard(gGdi.lock);
        return gGdi.pixelsPerInch;
    }
    case SIZEPALETTE:
        return palette ? 256 : 0;
    case NUMRESERVED:
        return palette ? 20 : 0;
    case COLORRES:
        return palette ? 18 : 24;
    default:
        return 0;
    }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    // Held over both lookups and the swap, so that the test for a bitmap in use and the selection
    // that follows are one step. A null result means nothing changed, which is how Selection knows
    // it has nothing to put back.
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const auto d = FindLockedAs<Dc>(dc, Kind::Dc);
    const auto o = FindLocked(object);
    if (!d || !o) return nullptr;
    switch (o->kind) {
    case Kind::Bitmap: {
        // A bitmap goes into one memory context at a time.
        if (d->surface) return nullptr;
        auto b = std::static_pointer_cast<Bitmap>(o);
        // The count does not say which context holds the bitmap, so the comparison lets a context
        // select its own bitmap again. The stock bitmap is exempt and may sit in many contexts.
        if (!b->stock && b->selections > 0 && d->bitmap != b) return nullptr;
        return Swap(d->bitmap, d->bitmapHandle, b, object);
    }
    case Kind::Font:
        return Swap(d->font, d->fontHandle, std::static_pointer_cast<Font>(o), object);
    case Kind::Brush:
        return Swap(d->brush, d->brushHandle, std::static_pointer_cast<Brush>(o), object);
    default:
        return nullptr;  // palettes go through SelectPalette, contexts nowhere
    }
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::shared_ptr<Object> o;  // released after the lock
    std::lock_guard<std::mutex> guard(gGdi.lock);
    o = FindLocked(object);
    // Contexts are refused here and go through DeleteDC, which also takes back their selections.
    if (!o || o->kind == Kind::Dc) return 0;
    // Deleting a stock object reports success and leaves it in place, so callers need not know
    // where a handle came from.
    if (o->stock) return 1;
    // An object still selected stays alive and the call fails. With the guards this means
    // declaring a GdiOwner before the Selection that uses it: the Selection then ends first and
    // the deletion succeeds.
    if (o->selections > 0) return 0;
    gGdi.objects.erase(reinterpret_cast<uintptr_t>(object));
    return 1;
}

HGDIOBJ GetStockObject(int32_t which)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    // A stock object may be asked for before any context exists, so they are made here as well.
    MakeStockLocked();
    switch (which) {
    case WHITE_BRUSH:
        return gGdi.stockWhiteBrush;
    case BLACK_BRUSH:
        return gGdi.stockBlackBrush;
    case SYSTEM_FONT:
        return gGdi.stockFont;
    case DEFAULT_PALETTE:
        return gGdi.stockPalette;
    default:
        return nullptr;
    }
}

DWORD GetObjectType(HGDIOBJ object)
{
    const auto o = Find(object);
    if (!o) return 0;
    switch (o->kind) {
    case Kind::Dc:
        // A context over a surface counts as a device's own; one without is a memory context.
        return std::static_pointer_cast<Dc>(o)->surface ? OBJ_DC : OBJ_MEMDC;
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Font:
        return OBJ_FONT;
    case Kind::Palette:
        return OBJ_PAL;
    case Kind::Brush:
        return OBJ_BRUSH;
    }
    return 0;
}

int32_t GetObjectA(HGDIOBJ object, int32_t size, void *out)
{
    const auto o = Find(object);
    if (!o || size < 0) return 0;
    switch (o->kind) {
    case Kind::Bitmap: {
        const Bitmap &b = static_cast<const Bitmap &>(*o);
        BITMAP bm{};
        bm.bmWidth = b.width;
        bm.bmHeight = b.height;
        bm.bmWidthBytes = static_cast<LONG>(b.stride);
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b.bpp);
        // The address of the pixels is given out for sections only, as other bitmaps keep their
        // storage to themselves.
        bm.bmBits = b.section ? b.bits : nullptr;
        // The size offered picks the structure: a section described into room for a DIBSECTION
        // gets the long form, otherwise the plain BITMAP. A null out with size 0 therefore reports
        // the size of BITMAP, also for a section.
        if (b.section && size >= static_cast<int32_t>(sizeof(DIBSECTION))) {
            if (!out) return sizeof(DIBSECTION);
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = b.width;
            // The sign carries the row order back to the caller, the reverse of what ReadDib does
            // with it.
            ds.dsBmih.biHeight = b.topDown ? -b.height : b.height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = static_cast<WORD>(b.bpp);
            ds.dsBmih.biCompression = b.compression;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(b.stride * b.height);
            ds.dsBmih.biClrUsed = b.bpp <= 8 ? static_cast<DWORD>(b.colorCount) : 0;
            if (b.bpp == 16 || b.bpp == 32) {
                // The masks come from the layout because the bitmap's own ones may be zero, which
                // stands for the defaults.
                const PixelLayout l = b.Layout();
                std::copy(l.masks, l.masks + 3, ds.dsBitfields);
            }
            std::memcpy(out, &ds, sizeof ds);
            return sizeof(DIBSECTION);
        }
        if (!out) return sizeof(BITMAP);
        if (size < static_cast<int32_t>(sizeof(BITMAP))) return 0;
        std::memcpy(out, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    case Kind::Font: {
        if (!out) return sizeof(LOGFONTA);
        if (size < static_cast<int32_t>(sizeof(LOGFONTA))) return 0;
        std::memcpy(out, &static_cast<const Font &>(*o).logFont, sizeof(LOGFONTA));
        return sizeof(LOGFONTA);
    }
    case Kind::Palette: {
        if (!out) return sizeof(WORD);
        if (size < static_cast<int32_t>(sizeof(WORD))) return 0;
        // A palette is described by its number of entries alone, as one 16-bit word.
        const WORD n = static_cast<WORD>(static_cast<const Palette &>(*o).count);
        std::memcpy(out, &n, sizeof n);
        return sizeof(WORD);
    }
    default:
        return 0;
    }
}

namespace {

// Shared by the two colour setters, which differ only in the member they pass. Dropping the high
// byte keeps a stored colour from ever looking like CLR_INVALID, so a previous colour cannot be
// mistaken for the failure value.
COLORREF SetColour(HDC dc, COLORREF Dc::*field, COLORREF colour)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    if (!d) return CLR_INVALID;
    const COLORREF previous = (*d).*field;
    (*d).*field = colour & 0xFFFFFF;
    return previous;
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    return SetColour(dc, &Dc::textColor, colour);
}

COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    return SetColour(dc, &Dc::bkColor, colour);
}

int32_t SetBkMode(HDC dc, int32_t mode)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    // An unknown mode is refused before anything is stored, so the context keeps the one it had.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int32_t previous = d->bkMode;
    d->bkMode = mode;
    return previous;
}

COLORREF GetPixel(HDC dc, int32_t x, int32_t y)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    const Bitmap *b = d ? d->Target() : nullptr;
    // Coordinates outside the bitmap are answered here, because Row and DecodeRow are handed the
    // position as it is.
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
    uint32_t v = 0;
    DecodeRow(b->Row(y), x, 1, b->Layout(), &v);
    // The decoded value has red in its high colour byte and a COLORREF has it in the low one:
    // 0x00FF8000 comes back as 0x000080FF.
    return FromBgrx(v);
}

// ------------------------------------------------------------ fonts and text

HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char *faceName)
{
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfStrikeOut = strikeOut ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) {
        // At most LF_FACESIZE - 1 characters and the terminating zero.
        size_t n = 0;
        while (n < LF_FACESIZE - 1 && faceName[n]) ++n;
        // Copies no terminator; the structure was zeroed above and at least one byte of the name
        // stays untouched, which ends it.
        std::memcpy(lf.lfFaceName, faceName, n);
    }
    return CreateFontIndirectA(&lf);
}

HFONT CreateFontIndirectA(const LOGFONTA *font)
{
    if (!font) return nullptr;
    auto f = std::make_shared<Font>();
    f->logFont = *font;
    // The structure is a caller's and its name may fill the whole array, so the end is forced
    // before the name is used.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    // The face is resolved before the font gets a handle, so a font made here is usable from the
    // start and a failure leaves nothing in the table.
    f->face = ResolveFace(f->logFont);
    if (!f->face) return nullptr;
    return static_cast<HFONT>(Register(f));
}

namespace {

// The font of a context with its face; the stock font finds its face at the
// first use.
std::shared_ptr<Font> FontOf(const Dc &dc)
{
    // Resolving under the lock keeps two threads from filling in the stock font's face at once;
    // ResolveFace must therefore not take this lock. When it finds none, the face stays null and
    // the next call tries again. The returned pointer keeps the font alive while its text is
    // measured or drawn.
    std::lock_guard<std::mutex> guard(gGdi.lock);
    std::shared_ptr<Font> f = dc.font;
    if (f && !f->face && f->stock) f->face = ResolveFace(f->logFont);
    return f && f->face ? f : nullptr;
}

}  // namespace

BOOL GetTextExtentPoint32A(HDC dc, const char *text, int32_t count, SIZE *size)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    // An empty text is valid and may come with a null pointer. No bitmap is needed to measure, so
    // unlike TextOutA this does not ask for a target.
    if (!d || !size || count < 0 || (count > 0 && !text)) return 0;
    const auto f = FontOf(*d);
    if (!f) return 0;
    return MeasureText(*f->face, f->logFont, text, count, *size) ? 1 : 0;
}

BOOL TextOutA(HDC dc, int32_t x, int32_t y, const char *text, int32_t count)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    if (!d || !d->Target() || count < 0 || (count > 0 && !text)) return 0;
    const auto f = FontOf(*d);
    if (!f) return 0;
    return DrawText(*d, *f->face, f->logFont, x, y, text, count) ? 1 : 0;
}

// ------------------------------------------------------------ bitmaps

HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height)
{
    int32_t bpp = 32;
    const Bitmap *like = nullptr;
    // Kept outside the block below because like points to a bitmap reached through this context,
    // and both are used until the end.
    std::shared_ptr<Dc> d;
    if (dc) {
        d = FindAs<Dc>(dc, Kind::Dc);
        if (!d) return nullptr;
        // A memory context makes bitmaps like the one selected into it (the
        // default one is monochrome); a surface makes bitmaps of its device.
        like = d->Target();
        // A new memory context holds the 1-bit stock bitmap, so asking it for a bitmap gives a
        // monochrome one. For colour, pass a surface's context or null, or select a colour bitmap
        // first.
        bpp = like ? like->bpp : d->deviceBpp;
    }
    auto b = NewBitmap(width, height, bpp);
    if (!b) return nullptr;
    if (like && bpp <= 8) {
        // With the same table and masks a stored value means the same colour in both bitmaps when
        // the depth is equal.
        b->colorCount = like->colorCount;
        std::copy(like->colors, like->colors + 256, b->colors);
    }
    if (like && (bpp == 16 || bpp == 32)) std::copy(like->masks, like->masks + 3, b->masks);
    return static_cast<HBITMAP>(Register(b));
}

HBITMAP CreateBitmap(int32_t width, int32_t height, UINT planes, UINT bitCount, const void *bits)
{
    // Checked before the conversion to a signed number; NewBitmap then refuses the depths in this
    // range that are not stored.
    if (planes != 1 || bitCount > 32) return nullptr;
    auto b = NewBitmap(width, height, static_cast<int32_t>(bitCount));
    if (!b) return nullptr;
    if (bits) std::memcpy(b->bits, bits, static_cast<size_t>(b->stride * b->height));
    return static_cast<HBITMAP>(Register(b));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset)
{
    // Cleared first, so each later failure leaves the caller a null pointer instead of an old one.
    if (bits) *bits = nullptr;
    if (section || offset) return nullptr;  // sections over file mappings are not offered
    std::shared_ptr<Dc> d;
    if (dc) {
        d = FindAs<Dc>(dc, Kind::Dc);
        if (!d) return nullptr;
    }
    DibDesc desc;
    if (!ReadDib(info, usage, d.get(), desc)) return nullptr;
    auto b = NewBitmap(desc.width, desc.height, desc.bpp);
    if (!b) return nullptr;
    b->section = true;
    // From here on Row hides the order of the rows: drawing counts from the top whichever way the
    // section keeps them.
    b->topDown = desc.topDown;
    b->compression = info->bmiHeader.biCompression;
    std::copy(desc.masks, desc.masks + 3, b->masks);
    if (desc.bpp <= 8) {
        b->colorCount = desc.colorCount;
        std::copy(desc.colors, desc.colors + 256, b->colors);
    }
    // The start of memory, which is the bottom row of a bottom-up section. The bitmap keeps
    // ownership, so the pointer must not be freed and ends with the bitmap.
    if (bits) *bits = b->bits;
    return static_cast<HBITMAP>(Register(b));
}

LONG GetBitmapBits(HBITMAP bitmap, LONG count, void *bits)
{
    const auto b = FindAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b || !bits || count <= 0) return 0;
    // Device order: the top row first, whatever order a section keeps.
    const int64_t total = std::min<int64_t>(count, b->stride * b->height);
    uint8_t *out = static_cast<uint8_t *>(bits);
    int64_t done = 0;
    for (int32_t y = 0; y < b->height && done < total; ++y) {
        const int64_t n = std::min<int64_t>(b->stride, total - done);
        std::memcpy(out + done, b->Row(y), static_cast<size_t>(n));
        done += n;
    }
    return static_cast<LONG>(done);
}

int32_t GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT usage)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    const auto b = FindAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!d || !b || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return 0;
    BITMAPINFOHEADER &h = info->bmiHeader;
    // A depth of 0 asks for the bitmap's format; neither the colour table nor the pixels are
    // touched.
    if (h.biBitCount == 0) {
        // Only the description.
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bpp);
        h.biCompression = b->compression;
        h.biSizeImage = static_cast<DWORD>(b->stride * b->height);
        h.biClrUsed = 0;
        return 1;
    }
    if (!ValidDibBpp(h.biBitCount)) return 0;
    const bool fields = h.biCompression == BI_BITFIELDS;
    if (h.biCompression != BI_RGB && !(fields && (h.biBitCount == 16 || h.biBitCount == 32))) return 0;
    const int32_t bpp = h.biBitCount;
    // Read before the height is overwritten: from the caller's biHeight only the sign counts, and
    // it chooses the order of the rows returned.
    const bool topDown = h.biHeight < 0;
    h.biWidth = b->width;
    h.biHeight = topDown ? -b->height : b->height;
    h.biPlanes = 1;
    const int64_t stride = StrideOf(b->width, bpp);
    h.biSizeImage = static_cast<DWORD>(stride * b->height);
    uint8_t *after = reinterpret_cast<uint8_t *>(info) + sizeof(BITMAPINFOHEADER);
    uint32_t masks[3] = {};
    if (fields) std::memcpy(masks, after, sizeof masks);
    RGBQUAD colors[256] = {};
    int32_t colorCount = 0;
    if (bpp <= 8) {
        // At the bitmap's own depth its own table is handed out; at another index depth a general
        // table is used, and pixels are matched to it when they are encoded.
        if (b->bpp == bpp) {
            colorCount = b->colorCount;
            std::copy(b->colors, b->colors + 256, colors);
        } else {
            colorCount = DefaultTable(bpp, colors);
        }
        uint8_t *table = reinterpret_cast<uint8_t *>(info) + h.biSize;
        if (usage == DIB_RGB_COLORS) {
            std::memcpy(table, colors, sizeof(RGBQUAD) * static_cast<size_t>(colorCount));
        } else {
            // For palette indices the table simply counts up: entry i holds i as a 16-bit word.
            for (int32_t i = 0; i < colorCount; ++i) {
                const WORD index = static_cast<WORD>(i);
                std::memcpy(table + 2 * i, &index, 2);
            }
        }
        h.biClrUsed = static_cast<DWORD>(colorCount);
    }
    // Header and table are complete by now, so a null buffer is a way to ask for them, and for
    // biSizeImage, before allocating.
    if (!bits) return 1;
    if (start >= static_cast<UINT>(b->height)) return 0;
    const int32_t first = static_cast<int32_t>(start);
    // Requests past the last row are shortened: for 10 rows, start 8 and 5 lines give 2. The
    // return value tells how many were written.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(lines, int64_t{b->height} - first));
    const PixelLayout ls = b->Layout();
    const PixelLayout ld = LayoutOf(bpp, masks, colors, colorCount);
    std::vector<uint32_t> buffer;
    uint8_t *out = static_cast<uint8_t *>(bits);
    for (int32_t s = first; s < first + count; ++s) {
        // Scan line s counts from the first stored row: the bottom one of a
        // bottom-up DIB.
        const int32_t y = topDown ? s : b->height - 1 - s;
        uint8_t *row = out + int64_t{s - first} * stride;
        // Below 8 bits a row may end inside a byte; clearing it first gives the bits after the
        // last pixel a fixed value.
        if (bpp < 8) std::memset(row, 0, static_cast<size_t>(stride));
        CopyPixels(b->Row(y), 0, ls, row, 0, ld, b->width, buffer);
    }
    return count;
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD *colours)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    const Bitmap *b = d ? d->Target() : nullptr;
    if (!b || !colours || b->bpp > 8 || start >= static_cast<UINT>(b->colorCount)) return 0;
    // The request is cut to the table: start 250 and count 10 of 256 colours give 6. The test
    // above keeps this subtraction from wrapping round.
    const UINT n = std::min<UINT>(count, static_cast<UINT>(b->colorCount) - start);
    std::copy(b->colors + start, b->colors + start + n, colours);
    return n;
}

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD *colours)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    Bitmap *b = d ? d->Target() : nullptr;
    if (!b || !colours || b->bpp > 8 || start >= static_cast<UINT>(b->colorCount)) return 0;
    const UINT n = std::min<UINT>(count, static_cast<UINT>(b->colorCount) - start);
    // Only the table changes. The pixels keep their indices, so those using a replaced entry take
    // on its new colour at once.
    std::copy(colours, colours + n, b->colors + start);
    return n;
}

int32_t SetDIBitsToDevice(HDC dc, int32_t xDest, int32_t yDest, DWORD width, DWORD height, int32_t xSrc, int32_t ySrc,
                          UINT startScan, UINT lines, const void *bits, const BITMAPINFO *info, UINT usage)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    Bitmap *target = d ? d->Target() : nullptr;
    if (!target || !bits || width > INT32_MAX || height > INT32_MAX) return 0;
    DibDesc desc;
    if (!ReadDib(info, usage, d.get(), desc)) return 0;
    if (lines == 0) return 0;
    const PixelLayout ls = LayoutOf(desc.bpp, desc.masks, desc.colors, desc.colorCount);
    const PixelLayout ld = target->Layout();
    // The source rectangle in DIB coordinates (columns from the left, rows
    // from the bottom), cut to the DIB and to the target.
    int64_t x0 = xSrc, x1 = int64_t{xSrc} + width;
    // Cutting the left edge moves both sides together. With xSrc -3, xDest 5 and width 10, the
    // source runs from 0 to 7 and lands at column 8; a negative destination then advances the
    // source the same way.
    int64_t dx = xDest;
    if (x0 < 0) {
        dx -= x0;
        x0 = 0;
    }
    if (dx < 0) {
        x0 -= dx;
        dx = 0;
    }
    // The right end is the least of the requested end, the DIB's width and the columns left in the
    // target. It may fall at or before x0, and the loop below then does nothing.
    x1 = std::min<int64_t>({x1, desc.width, x0 + (int64_t{target->width} - dx)});
    std::vector<uint32_t> buffer;
    const uint8_t *data = static_cast<const uint8_t *>(bits);
    const int64_t yb0 = std::max<int64_t>(ySrc, 0), yb1 = std::min<int64_t>(int64_t{ySrc} + height, desc.height);
    for (int64_t yb = yb0; x0 < x1 && yb < yb1; ++yb) {
        // Source rows count upward and target rows downward, so the top source row lands on yDest.
        // With ySrc 0, height 10 and yDest 20, row 9 goes to 20 and row 0 to 29.
        const int64_t ty = int64_t{yDest} + (int64_t{ySrc} + height - 1 - yb);
        if (ty < 0 || ty >= target->height) continue;
        // The stored row: rows are stored from the bottom in a bottom-up DIB.
        const int64_t s = desc.topDown ? desc.height - 1 - yb : yb;
        // The buffer holds only the lines from startScan on, so a picture can be sent in bands:
        // each call draws the rows it has and skips the others.
        if (s < startScan || s >= int64_t{startScan} + lines) continue;
        const uint8_t *row = data + (s - startScan) * desc.stride;
        CopyPixels(row, static_cast<int32_t>(x0), ls, target->Row(static_cast<int32_t>(ty)), static_cast<int32_t>(dx),
                   ld, static_cast<int32_t>(x1 - x0), buffer);
    }
    // Reports the lines passed in, even when clipping left some or all of them undrawn.
    return static_cast<int32_t>(std::min<UINT>(lines, INT32_MAX));
}

BOOL BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t xSrc, int32_t ySrc,
            DWORD rop)
{
    const auto dd = FindAs<Dc>(dest, Kind::Dc);
    Bitmap *target = dd ? dd->Target() : nullptr;
    if (!target || width < 0 || height < 0) return 0;
    // These two fill without a source, so they are handled before src is looked up, and src may be
    // null. The far edges are added in 64 bits and capped, since x + width can pass the 32-bit
    // range.
    if (rop == BLACKNESS || rop == WHITENESS) {
        FillBitmapRect(*target, x, y, static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, INT32_MAX)),
                       static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, INT32_MAX)),
                       rop == BLACKNESS ? 0 : 0xFFFFFF);
        return 1;
    }
    if (rop != SRCCOPY) return 0;
    const auto sd = FindAs<Dc>(src, Kind::Dc);
    const Bitmap *source = sd ? sd->Target() : nullptr;
    if (!source) return 0;
    // Cut the rectangle to both bitmaps.
    int64_t sx = xSrc, sy = ySrc, tx = x, ty = y, w = width, h = height;
    // Each cut moves the start on both sides and shortens the size. With xSrc -4, x 2 and width
    // 10, the copy starts at source column 0 and target column 6 and is 6 wide.
    if (sx < 0) {
        tx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        ty -= sy;
        h += sy;
        sy = 0;
    }
    if (tx < 0) {
        sx -= tx;
        w += tx;
        tx = 0;
    }
    if (ty < 0) {
        sy -= ty;
        h += ty;
        ty = 0;
    }
    w = std::min<int64_t>({w, source->width - sx, target->width - tx});
    h = std::min<int64_t>({h, source->height - sy, target->height - ty});
    // A rectangle that lies wholly outside is a success with nothing to draw.
    if (w <= 0 || h <= 0) return 1;
    const PixelLayout ls = source->Layout(), ld = target->Layout();
    // A whole row is read before any of it is written, so a sideways overlap within one bitmap
    // does no harm; only the order of the rows needs care.
    std::vector<uint32_t> buffer(static_cast<size_t>(w));
    // Within one bitmap the rows go in the order that reads each row before
    // it is overwritten.
    const bool upward = source == target && ty > sy;
    for (int64_t i = 0; i < h; ++i) {
        // Moving 3 rows down by one within a bitmap handles rows 2, 1, 0; going from the top would
        // overwrite row 1 before it was read.
        const int64_t r = upward ? h - 1 - i : i;
        DecodeRow(source->Row(static_cast<int32_t>(sy + r)), static_cast<int32_t>(sx), static_cast<int32_t>(w), ls,
                  buffer.data());
        EncodeRow(buffer.data(), static_cast<int32_t>(w), ld, target->Row(static_cast<int32_t>(ty + r)),
                  static_cast<int32_t>(tx));
    }
    return 1;
}

// ------------------------------------------------------------ palettes and brushes

HPALETTE CreatePalette(const LOGPALETTE *palette)
{
    // The entry count is bounded by the fixed array of 256 it is copied into, and an empty palette
    // is refused.
    if (!palette || palette->palVersion != LogPaletteVersion || palette->palNumEntries == 0 ||
        palette->palNumEntries > 256)
        return nullptr;
    auto p = std::make_shared<Palette>();
    p->count = palette->palNumEntries;
    std::copy(PaletteEntries(palette), PaletteEntries(palette) + p->count, p->entries);
    return static_cast<HPALETTE>(Register(p));
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const auto d = FindLockedAs<Dc>(dc, Kind::Dc);
    const auto p = FindLockedAs<Palette>(palette, Kind::Palette);
    if (!d || !p) return nullptr;
    // Selecting changes what the context refers to, not what a device shows; RealizePalette does
    // that. A palette may be in several contexts at once, so there is no test for other uses as
    // there is for bitmaps.
    return static_cast<HPALETTE>(Swap(d->palette, d->paletteHandle, p, palette));
}

UINT RealizePalette(HDC dc)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    // The surface is tested as well because a memory context made from a palette device's context
    // carries the property but has no device colours to set.
    if (!d || !d->paletteDevice || !d->surface) return 0;
    std::shared_ptr<Palette> p;
    {
        std::lock_guard<std::mutex> guard(gGdi.lock);
        // Copied under the lock because SelectPalette may swap the slot; the copy keeps the
        // palette alive during the loop.
        p = d->palette;
    }
    if (!p) return 0;
    // The device shows the logical palette's colours from its first entry on;
    // the entries after them keep the colours they had.
    Bitmap &s = *d->surface;
    // A palette of 16 colours replaces entries 0 to 15 and leaves 16 to 255. The pixels are not
    // rewritten, so they take the new colours through their indices.
    for (int32_t i = 0; i < p->count; ++i)
        s.colors[i] = {p->entries[i].peBlue, p->entries[i].peGreen, p->entries[i].peRed, 0};
    return static_cast<UINT>(p->count);
}

UINT SetSystemPaletteUse(HDC dc, UINT use)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    if (!d || !d->paletteDevice || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
    const UINT previous = d->systemPaletteUse;
    d->systemPaletteUse = use;
    return previous;
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    auto b = std::make_shared<Brush>();
    b->colour = colour & 0xFFFFFF;
    return static_cast<HBRUSH>(Register(b));
}

int32_t FillRect(HDC dc, const RECT *rect, HBRUSH brush)
{
    const auto d = FindAs<Dc>(dc, Kind::Dc);
    const auto b = FindAs<Brush>(brush, Kind::Brush);
    Bitmap *target = d ? d->Target() : nullptr;
    if (!target || !b || !rect) return 0;
    // The brush is passed in, not taken from the context's selection. ToBgrx swaps red and blue
    // into the order of the pixel routines, and the fill clips the rectangle to the bitmap.
    FillBitmapRect(*target, rect->left, rect->top, rect->right, rect->bottom, ToBgrx(b->colour));
    return 1;
}

// ------------------------------------------------------------ global memory

HGLOBAL GlobalAlloc(UINT flags, size_t bytes)
{
    if (bytes > (size_t{1} << 32)) return nullptr;
    // A request for 0 bytes still gets memory, so success does not return null; the size recorded
    // below stays 0, and GlobalSize reports that.
    const size_t n = bytes ? bytes : 1;
    uint8_t *p = static_cast<uint8_t *>((flags & GMEM_ZEROINIT) ? std::calloc(n, 1) : std::malloc(n));
    if (!p) return nullptr;
    std::lock_guard<std::mutex> guard(gGdi.lock);
    // A fixed block is its own handle; a movable one gets a number.
    uintptr_t h = reinterpret_cast<uintptr_t>(p);
    // The handle of a movable block is no address, so its bytes are reached through GlobalLock.
    // The memory itself stays where it was allocated.
    if (flags & GMEM_MOVEABLE) {
        h = gGdi.nextHandle;
        gGdi.nextHandle += 4;
    }
    gGdi.globals[h] = GlobalBlock{p, bytes, flags, 0};
    return reinterpret_cast<HGLOBAL>(h);
}

void *GlobalLock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const auto it = gGdi.globals.find(reinterpret_cast<uintptr_t>(memory));
    if (it == gGdi.globals.end()) return nullptr;
    // Each lock needs its own unlock. For a fixed block the pointer returned equals the handle.
    ++it->second.locks;
    return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const auto it = gGdi.globals.find(reinterpret_cast<uintptr_t>(memory));
    if (it == gGdi.globals.end() || it->second.locks == 0) return 0;
    // Nonzero means still locked: after two locks the first unlock gives 1 and the second 0. Zero
    // also answers an unknown handle or a block that was not locked, so it is no sign of failure
    // by itself.
    return --it->second.locks > 0 ? 1 : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    uint8_t *data = nullptr;
    {
        std::lock_guard<std::mutex> guard(gGdi.lock);
        const auto it = gGdi.globals.find(reinterpret_cast<uintptr_t>(memory));
        // Success is null and failure hands the handle back, the reverse of what the other calls
        // suggest.
        if (it == gGdi.globals.end()) return memory;
        data = it->second.data;
        // The lock count is not consulted, so pointers obtained from GlobalLock end here too. The
        // memory is freed after the lock is given up.
        gGdi.globals.erase(it);
    }
    std::free(data);
    return nullptr;
}

size_t GlobalSize(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const auto it = gGdi.globals.find(reinterpret_cast<uintptr_t>(memory));
    return it == gGdi.globals.end() ? 0 : it->second.size;
}

// ------------------------------------------------------------ additions of this layer

namespace {

HDC SurfaceDC(uint8_t *pixels, int32_t width, int32_t height, int32_t stride, int32_t bpp)
{
    if (!pixels || width <= 0 || height <= 0 || width > MaxBitmapSide || height > MaxBitmapSide) return nullptr;
    // A stride may exceed the row's need but must be a multiple of 4: at 8 bits and width 10, 12
    // and 16 pass while 10 and 14 do not.
    if (stride < StrideOf(width, bpp) || stride % 4 != 0) return nullptr;
    auto s = std::make_shared<Bitmap>();
    s->width = width;
    s->height = height;
    s->bpp = bpp;
    s->stride = stride;
    s->bits = pixels;
    // The pixels stay the caller's and must outlive the context; deleting it does not free them.
    s->ownsBits = false;
    if (bpp == 8) {
        // A palette device starts with its static colours and black.
        s->colorCount = 256;
        // The first ten colours go to entries 0 to 9 and the other ten to 246 to 255, so i = 10
        // lands at 246 and i = 19 at 255. The entries between stay black until RealizePalette sets
        // them.
        for (int32_t i = 0; i < 20; ++i)
            s->colors[i < 10 ? i : 236 + i] = {StaticColours[i].peBlue, StaticColours[i].peGreen,
                                               StaticColours[i].peRed, 0};
    }
    std::lock_guard<std::mutex> guard(gGdi.lock);
    auto dc = NewDcLocked(bpp, bpp == 8);
    // A device's own context draws into the device and takes no bitmap.
    dc->bitmap.reset();
    dc->bitmapHandle = nullptr;
    dc->surface = std::move(s);
    return static_cast<HDC>(RegisterLocked(dc));
}

}  // namespace

HDC CreateSurfaceDC(void *pixels, int32_t width, int32_t height, int32_t stride)
{
    return SurfaceDC(static_cast<uint8_t *>(pixels), width, height, stride, 32);
}

HDC CreatePaletteSurfaceDC(uint8_t *pixels, int32_t width, int32_t height, int32_t stride)
{
    return SurfaceDC(pixels, width, height, stride, 8);
}

int32_t SetScreenPixelsPerInch(int32_t pixelsPerInch)
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    const int32_t previous = gGdi.pixelsPerInch;
    // A value outside the range changes nothing, yet the current setting is still returned, so
    // passing 0 reads it.
    if (pixelsPerInch >= 1 && pixelsPerInch <= 10000) gGdi.pixelsPerInch = pixelsPerInch;
    return previous;
}

int32_t GdiObjectCount()
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    // Contexts count as objects too. The stock ones are subtracted, and since they cannot be
    // deleted the result is what callers have made and not yet deleted.
    return static_cast<int32_t>(gGdi.objects.size()) - gGdi.stockCount;
}

int32_t GlobalBlockCount()
{
    std::lock_guard<std::mutex> guard(gGdi.lock);
    // Blocks allocated and not yet freed, fixed and movable alike, whether locked or not.
    return static_cast<int32_t>(gGdi.globals.size());
}

}  // namespace rix::platform::gdi
