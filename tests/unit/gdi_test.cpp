// The graphics device stand-in: handles that are checked, contexts and
// their selections, device capabilities, fonts matched by fontconfig and
// drawn by FreeType into monochrome bitmaps, DIB rows to a device, DIB
// sections, block transfers, palettes, brushes and global memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gdi_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_guards.h"
#include "test_support.h"

namespace rix::test {
namespace {

using namespace platform::gdi;

// Counts the stand-in's objects before and after each test.
class GdiTest : public ::testing::Test {
protected:
    // The counts are a baseline, not expected to be zero, so anything alive before a test is not
    // held against it; only what the test itself adds or removes shows up.
    void SetUp() override
    {
        objects_ = GdiObjectCount();
        globals_ = GlobalBlockCount();
    }
    void TearDown() override
    {
        // The test body has returned by now, so its local guards have already released their
        // objects. A test that holds a raw handle must delete it itself, or it fails here.
        EXPECT_EQ(GdiObjectCount(), objects_) << "objects left behind";
        EXPECT_EQ(GlobalBlockCount(), globals_) << "global blocks left behind";
    }

private:
    int32_t objects_ = 0, globals_ = 0;
};

// The rows of a monochrome bitmap as a picture of '#' and '.'.
std::vector<std::string> MonoRows(HBITMAP bitmap)
{
    // The size comes from the bitmap itself, so the caller passes just the handle. The buffer
    // takes whole padded rows, bmWidthBytes times bmHeight, and the copy is expected to fill it
    // exactly.
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int32_t>(sizeof bm));
    std::vector<uint8_t> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    EXPECT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(bits.size()), bits.data()), static_cast<LONG>(bits.size()));
    std::vector<std::string> rows;
    for (int32_t y = 0; y < bm.bmHeight; ++y) {
        std::string row;
        // The leftmost pixel is the high bit of its byte: x = 10 lies in byte 1 of the row at bit
        // 7 - 2 = 5. The loop stops at bmWidth, so padding bits never appear in the picture.
        for (int32_t x = 0; x < bm.bmWidth; ++x)
            row += (bits[static_cast<size_t>(y) * bm.bmWidthBytes + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Counts the '#' characters of a picture from MonoRows, giving the tests a measure of how much ink
// was drawn.
int64_t SetPixels(const std::vector<std::string> &rows)
{
    int64_t n = 0;
    for (const std::string &r : rows)
        for (char c : r) n += c == '#';
    return n;
}

// Renders a text white on black into a monochrome bitmap, as the text
// renderer does; the rows and the extent.
struct Rendered {
    SIZE extent{};
    std::vector<std::string> rows;
};
// Measures the text first and sizes the bitmap from the result. Each guard is declared after what
// it depends on, so on return the font is deselected before it is deleted and the context goes
// last. On failure the rows stay empty.
Rendered Render(const std::string &text, const LOGFONTA &lf)
{
    Rendered out;
    DcOwner dc(CreateCompatibleDC(nullptr));
    GdiOwner<HFONT> font(CreateFontIndirectA(&lf));
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and the next line leaves by hand.
    EXPECT_TRUE(font) << lf.lfFaceName;
    if (!font) return out;
    Selection withFont(dc.get(), font.get());
    EXPECT_TRUE(GetTextExtentPoint32A(dc.get(), text.data(), static_cast<int32_t>(text.size()), &out.extent));
    // Rounds the width up to whole bytes, then to whole groups of 4 bytes, and turns it back into
    // pixels: an extent of 37 gives 5 bytes, then 8 bytes, then 64 pixels.
    const int32_t width = ((out.extent.cx + 7) / 8 + 3) / 4 * 4 * 8;
    // The minimum of 32 matters for a text of zero width, since a bitmap of width 0 is refused.
    GdiOwner<HBITMAP> bitmap(CreateCompatibleBitmap(dc.get(), std::max(width, 32), out.extent.cy));
    EXPECT_TRUE(bitmap);
    if (!bitmap) return out;
    {
        // The inner scope ends this selection before the rows are read, so MonoRows works on a
        // bitmap that no context holds.
        Selection withBitmap(dc.get(), bitmap.get());
        // White ink becomes set bits, which MonoRows shows as '#'; the opaque black background
        // becomes clear bits, shown as '.'.
        SetTextColor(dc.get(), RGB(255, 255, 255));
        SetBkColor(dc.get(), RGB(0, 0, 0));
        SetBkMode(dc.get(), OPAQUE);
        EXPECT_TRUE(TextOutA(dc.get(), 0, 0, text.data(), static_cast<int32_t>(text.size())));
    }
    out.rows = MonoRows(bitmap.get());
    return out;
}

// The sign of the height chooses its meaning: a negative value is the character height, a positive
// one the height of the whole cell, as PositiveHeightsAreCellHeights checks.
LOGFONTA Font(const char *face, int32_t height, int32_t weight = FW_NORMAL, bool italic = false)
{
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfQuality = DRAFT_QUALITY;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    // Copies at most LF_FACESIZE - 1 characters. The structure starts zeroed, so the last byte
    // stays a terminator even when a longer name is cut.
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return lf;
}

// The tool is looked for first, so without fc-list the answer is false and no command is run.
// Empty output means that the family is not installed.
bool HaveFamily(const std::string &family)
{
    return HaveTool("fc-list") && !Capture("fc-list '" + family + "' family").empty();
}

// ------------------------------------------------------------ arithmetic

struct MulDivCase {
    // The inputs of a * b / c and the expected result.
    int32_t a, b, c, want;
};
class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};
TEST_P(MulDivTest, RoundsHalvesAwayFromZero)
{
    const MulDivCase &k = GetParam();
    EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want);
}
// 10 * 96 / 72 is 13.33 and gives 13, while 1 * 3 / 2 is 1.5 and gives 2, and its negative gives
// -2, so halves move away from zero on both sides. A divisor of 0 and a quotient beyond 32 bits,
// as in 2147483647 * 2 / 1, both give -1.
INSTANTIATE_TEST_SUITE_P(Gdi, MulDivTest,
                         ::testing::Values(MulDivCase{12, 96, 72, 16}, MulDivCase{10, 96, 72, 13},
                                           MulDivCase{9, 96, 72, 12}, MulDivCase{-12, 96, 72, -16},
                                           MulDivCase{1, 3, 2, 2}, MulDivCase{-1, 3, 2, -2}, MulDivCase{5, 1, 0, -1},
                                           MulDivCase{2147483647, 2, 1, -1}));

// ------------------------------------------------------------ handles

TEST_F(GdiTest, HandlesItDidNotMakeAreFailures)
{
    int local = 0;
    // The address of a local variable is readable memory but no handle, so a call that merely
    // followed the pointer would not crash but work on unrelated bytes. Each call must instead
    // report failure in its own way: 0, a null handle or CLR_INVALID.
    const HDC forged = reinterpret_cast<HDC>(&local);
    EXPECT_EQ(DeleteDC(forged), 0);
    EXPECT_EQ(GetDeviceCaps(forged, RASTERCAPS), 0);
    EXPECT_EQ(SelectObject(forged, GetStockObject(WHITE_BRUSH)), nullptr);
    EXPECT_EQ(SetTextColor(forged, 0), CLR_INVALID);
    EXPECT_EQ(SetBkMode(forged, OPAQUE), 0);
    EXPECT_EQ(CreateCompatibleDC(forged), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(forged, 4, 4), nullptr);
    EXPECT_EQ(DeleteObject(reinterpret_cast<HGDIOBJ>(0x12345678)), 0);
    EXPECT_EQ(GetObjectA(reinterpret_cast<HGDIOBJ>(&local), sizeof local, &local), 0);
    EXPECT_EQ(GetPixel(forged, 0, 0), CLR_INVALID);
    EXPECT_EQ(GlobalLock(&local), nullptr);
    // GlobalFree reports the other way round from most calls here: it returns the handle on
    // failure and null on success.
    EXPECT_EQ(GlobalFree(&local), &local);
    SIZE s{};
    EXPECT_EQ(GetTextExtentPoint32A(forged, "a", 1, &s), 0);
    EXPECT_EQ(TextOutA(forged, 0, 0, "a", 1), 0);
    const RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(forged, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
}

TEST_F(GdiTest, DeletedHandlesAreFailures)
{
    // Raw handles are used instead of guards because the results of the first and the second
    // delete are themselves under test.
    const HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(DeleteObject(bitmap), 1);
    EXPECT_EQ(DeleteObject(bitmap), 0);
    EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), 0);
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_EQ(DeleteDC(dc), 0);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
    // A handle of one kind is no handle of another.
    const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(DeleteDC(reinterpret_cast<HDC>(brush)), 0);
    // Here bm is only scratch space for the 4 bytes asked for; nothing is expected to be written
    // to it.
    EXPECT_EQ(GetBitmapBits(reinterpret_cast<HBITMAP>(brush), 4, &bm), 0);
    EXPECT_EQ(DeleteObject(brush), 1);
}

TEST_F(GdiTest, SelectedObjectsCannotBeDeletedAndBitmapsGoIntoOneContext)
{
    DcOwner a(CreateCompatibleDC(nullptr)), b(CreateCompatibleDC(nullptr));
    const HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 4);
    // A new memory context already holds a bitmap, so a successful selection returns a handle that
    // is not null. It is kept because selecting it back is what frees the test's bitmap for
    // deletion.
    const HGDIOBJ previous = SelectObject(a.get(), bitmap);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(SelectObject(b.get(), bitmap), nullptr) << "a bitmap in two contexts";
    // The refused delete must leave the bitmap intact: the next line still gets it back from the
    // context, and only then does the delete succeed.
    EXPECT_EQ(DeleteObject(bitmap), 0);
    EXPECT_EQ(SelectObject(a.get(), previous), bitmap);
    EXPECT_EQ(DeleteObject(bitmap), 1);
    // Stock objects survive a delete.
    EXPECT_EQ(DeleteObject(GetStockObject(BLACK_BRUSH)), 1);
    // The delete above reports success, yet the handle still has a type, so the stock object
    // remains usable by later callers.
    EXPECT_NE(GetObjectType(GetStockObject(BLACK_BRUSH)), 0u);
}

TEST_F(GdiTest, DeletingAContextReleasesItsSelections)
{
    // The bitmap outlives the context on purpose and is never selected out by hand. The successful
    // delete at the end proves that destroying the context dropped its hold.
    const HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 4, 4);
    {
        DcOwner dc(CreateCompatibleDC(nullptr));
        ASSERT_NE(SelectObject(dc.get(), bitmap), nullptr);
    }
    EXPECT_EQ(DeleteObject(bitmap), 1);
}

// ------------------------------------------------------------ contexts and bitmaps

TEST_F(GdiTest, TheScreenIsATrueColourDeviceOf96PixelsPerInch)
{
    DcOwner dc(CreateCompatibleDC(nullptr));
    EXPECT_EQ(GetDeviceCaps(dc.get(), RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(dc.get(), LOGPIXELSY), 96);
    // A null context answers for the screen.
    EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
    // The setting is shared by the whole process and takes effect at once, even for the context
    // created before the change. The call returns the value that was in force.
    const int32_t previous = SetScreenPixelsPerInch(120);
    EXPECT_EQ(previous, 96);
    EXPECT_EQ(GetDeviceCaps(dc.get(), LOGPIXELSY), 120);
    EXPECT_EQ(SetScreenPixelsPerInch(0), 120) << "out of range: ignored";
    // Without this restore, later tests in the same process would see 120 where they expect 96.
    SetScreenPixelsPerInch(previous);
}

TEST_F(GdiTest, BitmapsCompatibleWithAMemoryContextAreMonochrome)
{
    DcOwner dc(CreateCompatibleDC(nullptr));
    // The reference context decides the depth: a fresh memory context gives 1 bit per pixel, the
    // null context gives the screen's 32.
    GdiOwner<HBITMAP> mono(CreateCompatibleBitmap(dc.get(), 33, 3));
    GdiOwner<HBITMAP> screen(CreateCompatibleBitmap(nullptr, 33, 3));
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(mono.get(), sizeof bm, &bm), static_cast<int32_t>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // 33 pixels need 5 bytes, padded to 8. The 32-bit bitmap below needs 33 * 4 = 132 bytes,
    // already a multiple of 4.
    EXPECT_EQ(bm.bmWidthBytes, 8) << "rows padded to 4 bytes";
    // This kind of bitmap gives out no pointer to its pixels, unlike a DIB section; MonoRows
    // therefore copies them with GetBitmapBits.
    EXPECT_EQ(bm.bmBits, nullptr);
    ASSERT_EQ(GetObjectA(screen.get(), sizeof bm, &bm), static_cast<int32_t>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmWidthBytes, 132);
    EXPECT_EQ(CreateCompatibleBitmap(dc.get(), 0, 3), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(dc.get(), 1 << 25, 1), nullptr) << "absurd sizes are refused";
}

TEST_F(GdiTest, SurfacesAreCheckedAndShowWhatIsDrawn)
{
    // Room for 4 x 4 pixels of 4 bytes. A row takes 16 bytes, so the stride of 12 below would make
    // rows overlap.
    std::vector<uint32_t> px(16);
    EXPECT_EQ(CreateSurfaceDC(nullptr, 4, 4, 16), nullptr);
    EXPECT_EQ(CreateSurfaceDC(px.data(), 4, 4, 12), nullptr) << "stride below the row";
    EXPECT_EQ(CreateSurfaceDC(px.data(), 0, 4, 16), nullptr);
    Surface s(5, 4, 0x00112233);
    EXPECT_EQ(GetDeviceCaps(s.dc, HORZRES), 5);
    // Surface pixels hold red in the high byte, 0x00RRGGBB, whereas a COLORREF holds it in the low
    // byte. GetPixel has to swap them, and three different components make a missed swap visible.
    EXPECT_EQ(GetPixel(s.dc, 2, 2), RGB(0x11, 0x22, 0x33));
    GdiOwner<HBRUSH> brush(CreateSolidBrush(RGB(10, 20, 30)));
    // Right and bottom edges are exclusive, so this covers just the pixels (1, 1) and (2, 1). The
    // brush colour 10, 20, 30 reads 0x0A, 0x14, 0x1E in the surface.
    const RECT r{1, 1, 3, 2};
    EXPECT_EQ(FillRect(s.dc, &r, brush.get()), 1);
    EXPECT_EQ(s.at(1, 1), 0x000A141Eu);
    EXPECT_EQ(s.at(2, 1), 0x000A141Eu);
    EXPECT_EQ(s.at(3, 1), 0x00112233u) << "the right edge is outside";
    EXPECT_EQ(s.at(1, 2), 0x00112233u);
    // A surface takes no bitmap.
    GdiOwner<HBITMAP> bitmap(CreateCompatibleBitmap(s.dc, 2, 2));
    EXPECT_EQ(SelectObject(s.dc, bitmap.get()), nullptr);
}

// A 24-bit DIB of w x h whose pixel (x, y), y from the top, is Colour(x, y).
uint32_t Colour(int32_t x, int32_t y)
{
    // Red depends on the column alone and green on the row alone, so a shifted or flipped picture
    // cannot match. Pixel (1, 2) has red 47, green 103 and blue 26, which is 0x002F671A.
    return static_cast<uint32_t>(((x * 40 + 7) & 0xFF) << 16 | ((y * 50 + 3) & 0xFF) << 8 | ((x * y * 13) & 0xFF));
}
std::vector<uint8_t> Dib24(int32_t w, int32_t h, bool topDown, BITMAPINFO &info)
{
    // Rows are padded to a multiple of 4 bytes: 7 pixels take 21 bytes and a stride of 24, 5
    // pixels take 15 and a stride of 16.
    const int32_t stride = (w * 3 + 3) & ~3;
    // The padding keeps the filler value 0xEE, so code that steps by the unpadded width picks up
    // wrong colours instead of harmless zeros.
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * h, 0xEE);
    for (int32_t y = 0; y < h; ++y) {
        // In a bottom-up DIB the top row is stored last: with h = 5, y = 0 goes to row 4 of the
        // buffer. Within a row the bytes run blue, green, red.
        uint8_t *row = rows.data() + static_cast<size_t>(topDown ? y : h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = Colour(x, y);
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
    info = BITMAPINFO{};
    // A negative height marks the rows as top-down. The image size may stay 0 because the rows are
    // uncompressed.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    return rows;
}

struct DibCase {
    const char *name;
    bool topDown;
};
// Taking the parameter through WithParamInterface keeps GdiTest as the single test base, so the
// count of leftover objects applies to these cases too.
class DibToDevice : public GdiTest, public ::testing::WithParamInterface<DibCase> {};

TEST_P(DibToDevice, SourceRowsCountFromTheLowerLeftCorner)
{
    const int32_t w = 7, h = 5;
    BITMAPINFO info;
    const std::vector<uint8_t> rows = Dib24(w, h, GetParam().topDown, info);
    Surface s(10, 8, 0xFF00FF);
    // The rectangle of columns 2..5 and rows 1..3 from the top: in DIB
    // coordinates its lower edge lies h - 3 - 1 rows above the bottom.
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 3, 2, 4, 3, 2, h - 3 - 1, 0, h, rows.data(), &info, DIB_RGB_COLORS), h);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            // The target covers columns 3 to 6 and rows 2 to 4, and its corner (3, 2) shows source
            // pixel (2, 1). Everything else must keep the fill colour, which catches drawing
            // outside the rectangle.
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            EXPECT_EQ(s.at(x, y), inside ? Colour(x - 3 + 2, y - 2 + 1) : 0xFF00FFu) << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(Gdi, DibToDevice, ::testing::Values(DibCase{"bottom_up", false}, DibCase{"top_down", true}),
                         CaseName{});

TEST_F(GdiTest, DibRowsAreCutAtTheDeviceEdges)
{
    BITMAPINFO info;
    const std::vector<uint8_t> rows = Dib24(9, 9, false, info);
    Surface s(4, 4, 0);
    // The picture starts 2 columns left of and 3 rows above the device, so device pixel (0, 0)
    // shows source pixel (2, 3). The source overhangs on all four sides and the call still
    // succeeds.
    EXPECT_NE(SetDIBitsToDevice(s.dc, -2, -3, 9, 9, 0, 0, 0, 9, rows.data(), &info, DIB_RGB_COLORS), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(s.at(x, y), Colour(x + 2, y + 3));
    // A run-length header is refused.
    info.bmiHeader.biCompression = BI_RLE8;
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 9, 9, 0, 0, 0, 9, rows.data(), &info, DIB_RGB_COLORS), 0);
}

TEST_F(GdiTest, SectionsKeepTheirRowOrderAndTransferToADevice)
{
    BITMAPINFO info;
    const int32_t w = 5, h = 3;
    // Only the header is wanted here; the returned rows are dropped.
    Dib24(w, h, true, info);
    void *bits = nullptr;
    // The section owns the memory that bits points to, so the pointer is valid only while the
    // section lives and must not be freed separately.
    GdiOwner<HBITMAP> section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(section);
    ASSERT_NE(bits, nullptr);
    DIBSECTION ds{};
    // Asking with the larger DIBSECTION structure also returns the header, where the negative
    // height shows that the row order was kept.
    ASSERT_EQ(GetObjectA(section.get(), sizeof ds, &ds), static_cast<int32_t>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biHeight, -h);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    // Row 0 of a top-down section is its top row.
    static_cast<uint8_t *>(bits)[0] = 0x44;
    static_cast<uint8_t *>(bits)[1] = 0x55;
    static_cast<uint8_t *>(bits)[2] = 0x66;
    DcOwner dc(CreateCompatibleDC(nullptr));
    // Declared after both the section and the context, so the section is deselected before its
    // owner deletes it.
    Selection selected(dc.get(), section.get());
    ASSERT_TRUE(selected);
    EXPECT_EQ(GetPixel(dc.get(), 0, 0), RGB(0x66, 0x55, 0x44));
    Surface s(6, 4, 0);
    EXPECT_EQ(BitBlt(s.dc, 1, 1, w, h, dc.get(), 0, 0, SRCCOPY), 1);
    // The bytes 0x44, 0x55, 0x66 written above are blue, green and red. The copy starts at (1, 1),
    // so the section's first pixel lands there as 0x00665544.
    EXPECT_EQ(s.at(1, 1), 0x00665544u);
    EXPECT_EQ(BitBlt(s.dc, 0, 0, 1, 1, dc.get(), 0, 0, 0x00EE0086), 0) << "only plain copies are offered";
}

TEST_F(GdiTest, GetDIBitsConvertsDepthsAndGivesTables)
{
    // An 8-bit section with four colours, read as 24 bits and as 8 bits.
    alignas(4) uint8_t block[sizeof(BITMAPINFOHEADER) + 4 * sizeof(RGBQUAD)] = {};
    // BITMAPINFO declares room for just one colour, so a header with a longer table needs a raw
    // buffer, aligned for the header's 32-bit fields.
    BITMAPINFO &info = *reinterpret_cast<BITMAPINFO *>(block);
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 8, BI_RGB, 0, 0, 0, 4, 0};
    // The fields run blue, green, red, reserved: index 1 is blue, 2 is green and 3 is red.
    const RGBQUAD table[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    std::memcpy(block + sizeof(BITMAPINFOHEADER), table, sizeof table);
    void *bits = nullptr;
    GdiOwner<HBITMAP> section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(section);
    const uint8_t indices[8] = {0, 1, 2, 0, 3, 2, 1, 0};  // bottom row, then top row (4-byte rows)
    std::memcpy(bits, indices, sizeof indices);
    DcOwner dc(CreateCompatibleDC(nullptr));
    alignas(4) uint8_t query[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)] = {};
    BITMAPINFO &q = *reinterpret_cast<BITMAPINFO *>(query);
    q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    q.bmiHeader.biBitCount = 24;
    q.bmiHeader.biHeight = -2;  // top-down rows
    // Three pixels of 3 bytes make 9, padded to 12 per row. Just the first 9 bytes are compared
    // below, as the padding carries no pixels.
    uint8_t rgb[2 * 12] = {};
    EXPECT_EQ(GetDIBits(dc.get(), section.get(), 0, 2, rgb, &q, DIB_RGB_COLORS), 2);
    const uint8_t wantTop[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};  // 3, 2, 1 as blue, green, red
    EXPECT_EQ(std::memcmp(rgb, wantTop, 9), 0);
    // The same header is used again, now asking for bottom-up rows at the section's own depth, so
    // the result must match the indices byte for byte apart from the fourth, padding byte of each
    // row.
    q.bmiHeader.biBitCount = 8;
    q.bmiHeader.biHeight = 2;
    uint8_t same[8] = {};
    EXPECT_EQ(GetDIBits(dc.get(), section.get(), 0, 2, same, &q, DIB_RGB_COLORS), 2);
    EXPECT_EQ(std::memcmp(same, indices, 3), 0);
    EXPECT_EQ(std::memcmp(same + 4, indices + 4, 3), 0);
    // The call also writes to the header's buffer: it fills in the number of colours and puts the
    // table right behind the header. The query buffer has room for 256 entries, the most that 8
    // bits can address.
    EXPECT_EQ(q.bmiHeader.biClrUsed, 4u);
    EXPECT_EQ(std::memcmp(query + sizeof(BITMAPINFOHEADER), table, sizeof table), 0);
    // The table of the section selected into a context.
    Selection selected(dc.get(), section.get());
    RGBQUAD got[256] = {};
    // Asking for more entries than the table has is no error; the result tells how many were
    // filled in.
    EXPECT_EQ(GetDIBColorTable(dc.get(), 0, 256, got), 4u);
    EXPECT_EQ(got[3].rgbRed, 255);
}

// ------------------------------------------------------------ fonts and text

TEST_F(GdiTest, TextIsDrawnIntoMonochromeBitmapsHighBitFirst)
{
    const Rendered r = Render("Hi", Font("DejaVu Sans", -32));
    ASSERT_FALSE(r.rows.empty());
    EXPECT_GT(r.extent.cx, 20);
    EXPECT_GE(r.extent.cy, 32);
    // An H: two upright strokes joined in the middle, inside the extent.
    EXPECT_GT(SetPixels(r.rows), 100);
    // Columns from 4 pixels past the measured extent onward must be empty; the slack allows a
    // glyph to overhang its advance a little.
    for (const std::string &row : r.rows)
        for (size_t x = static_cast<size_t>(r.extent.cx) + 4; x < row.size(); ++x) EXPECT_EQ(row[x], '.');
    int32_t ink = 0;
    // Indexing up to column 5 is within bounds because Render makes each row at least 32 pixels
    // wide. A row counts once if any of the three columns has ink.
    for (const std::string &row : r.rows) ink += row[3] == '#' || row[4] == '#' || row[5] == '#';
    EXPECT_GT(ink, 15) << "the left stem of the H";
}

TEST_F(GdiTest, ExtentsGrowWithSizeAndWeight)
{
    const std::string text = "Converted with RIX";
    const Rendered small = Render(text, Font("DejaVu Sans", -12));
    const Rendered large = Render(text, Font("DejaVu Sans", -24));
    const Rendered bold = Render(text, Font("DejaVu Sans", -24, FW_BOLD));
    // Twice the size should give about twice the width; asking for more than one and a half times
    // leaves room for rounding of glyph widths at small sizes.
    EXPECT_GT(large.extent.cx, small.extent.cx * 3 / 2);
    EXPECT_GT(large.extent.cy, small.extent.cy);
    EXPECT_GT(bold.extent.cx, large.extent.cx);
    EXPECT_GT(SetPixels(bold.rows), SetPixels(large.rows));
}

TEST_F(GdiTest, PositiveHeightsAreCellHeights)
{
    // Both sizes outlive the block, so they can be compared after the fonts and the context are
    // gone.
    SIZE cell{}, em{};
    {
        DcOwner dc(CreateCompatibleDC(nullptr));
        LOGFONTA lf = Font("DejaVu Sans", 30);
        GdiOwner<HFONT> f(CreateFontIndirectA(&lf));
        Selection s(dc.get(), f.get());
        ASSERT_TRUE(GetTextExtentPoint32A(dc.get(), "x", 1, &cell));
        lf.lfHeight = -30;
        GdiOwner<HFONT> g(CreateFontIndirectA(&lf));
        // The second selection sits on top of the first and ends before it, so each font is out of
        // the context by the time its owner deletes it.
        Selection t(dc.get(), g.get());
        ASSERT_TRUE(GetTextExtentPoint32A(dc.get(), "x", 1, &em));
    }
    // A cell height covers ascent and descent together and may be off by one through rounding. As
    // a character height, the same 30 leaves the cell taller than 30.
    EXPECT_NEAR(cell.cy, 30, 1);
    EXPECT_GT(em.cy, 30);
}

TEST_F(GdiTest, UnderlineAndStrikeOutDrawLines)
{
    LOGFONTA lf = Font("DejaVu Sans", -24);
    const Rendered plain = Render("ab", lf);
    lf.lfUnderline = 1;
    const Rendered under = Render("ab", lf);
    lf.lfUnderline = 0;
    lf.lfStrikeOut = 1;
    const Rendered struck = Render("ab", lf);
    ASSERT_EQ(under.rows.size(), plain.rows.size());
    // A row below the glyphs is inked across the whole extent.
    auto full = [&](const Rendered &r) {
        // Counts rows without a single gap between the left edge and the extent; columns past the
        // extent are ignored because they are empty anyway.
        int32_t rows = 0;
        for (const std::string &row : r.rows)
            rows += row.substr(0, static_cast<size_t>(r.extent.cx)).find('.') == std::string::npos;
        return rows;
    };
    // Plain "ab" must have no such row, otherwise the two checks that follow would prove nothing
    // about the lines.
    EXPECT_EQ(full(plain), 0);
    EXPECT_GE(full(under), 1);
    EXPECT_GE(full(struck), 1);
}

TEST_F(GdiTest, MetricCompatibleFacesStandForArialAndTimes)
{
    // Without these families the names would resolve to some other font, so the test is skipped
    // rather than failed.
    if (!HaveFamily("Liberation Sans") || !HaveFamily("Liberation Serif"))
        GTEST_SKIP() << "fonts-liberation2 is not installed";
    const std::string text = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Render(text, Font("Arial", -20)).rows, Render(text, Font("Liberation Sans", -20)).rows);
    EXPECT_EQ(Render(text, Font("Times New Roman", -20)).rows, Render(text, Font("Liberation Serif", -20)).rows);
    // Guards against a false pass in which every name falls back to one default font.
    EXPECT_NE(Render(text, Font("Arial", -20)).rows, Render(text, Font("Times New Roman", -20)).rows);
}

TEST_F(GdiTest, TextsAreReadInTheCodePageOfTheCharacterSet)
{
    // e acute is 0xE9 in Windows-1252 and 0x82 in the DOS code page 437.
    LOGFONTA ansi = Font("DejaVu Sans", -24);
    LOGFONTA oem = ansi;
    oem.lfCharSet = OEM_CHARSET;
    const Rendered a = Render("\xE9", ansi), b = Render("\x82", oem), e = Render("e", ansi);
    EXPECT_EQ(a.rows, b.rows);
    // The plain e must look different, which shows that the accent was drawn and not dropped.
    EXPECT_NE(a.rows, e.rows);
}

TEST_F(GdiTest, CharactersTheFontLacksAndLongTextsDrawSafely)
{
    // Control characters have no glyph: the missing-glyph shape is drawn.
    const Rendered missing = Render(std::string("\x01\x02", 2), Font("DejaVu Sans", -16));
    EXPECT_GT(missing.extent.cx, 0);
    EXPECT_GT(SetPixels(missing.rows), 0);
    // Drawn beyond the bitmap's edges on every side: cut, never outside.
    DcOwner dc(CreateCompatibleDC(nullptr));
    GdiOwner<HBITMAP> bitmap(CreateCompatibleBitmap(dc.get(), 32, 8));
    Selection s(dc.get(), bitmap.get());
    // Long enough to run far past the right edge. The first call also starts left of and above the
    // bitmap, the second runs past its bottom; being cut is still a success.
    const std::string longText(10000, 'W');
    EXPECT_TRUE(TextOutA(dc.get(), -37, -5, longText.data(), static_cast<int32_t>(longText.size())));
    EXPECT_TRUE(TextOutA(dc.get(), 20, 3, longText.data(), static_cast<int32_t>(longText.size())));
    EXPECT_TRUE(TextOutA(dc.get(), 0, 0, "", 0));
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc.get(), longText.data(), static_cast<int32_t>(longText.size()), &size));
    EXPECT_GT(size.cx, 10000);
    // An empty text succeeds, but a null pointer with a length above zero is a failure.
    EXPECT_EQ(TextOutA(dc.get(), 0, 0, nullptr, 3), 0);
}

TEST_F(GdiTest, TextOnADeviceTakesTheColoursOfTheContext)
{
    Surface s(64, 40, 0x00808080);
    LOGFONTA lf = Font("DejaVu Sans", -24);
    GdiOwner<HFONT> f(CreateFontIndirectA(&lf));
    Selection sel(s.dc, f.get());
    SetTextColor(s.dc, RGB(255, 0, 0));
    // With a transparent background the grey around the strokes is left alone, so each pixel
    // should be either pure red or the original grey.
    SetBkMode(s.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(s.dc, 2, 2, "M", 1));
    int64_t red = 0, other = 0;
    for (uint32_t p : s.px) {
        red += p == 0x00FF0000;
        other += p != 0x00FF0000 && p != 0x00808080;
    }
    EXPECT_GT(red, 50);
    EXPECT_EQ(other, 0) << "monochrome text: ink or background, nothing between";
}

// ------------------------------------------------------------ palettes

TEST_F(GdiTest, PalettesAreRealisedOnPaletteDevicesOnly)
{
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
    LOGPALETTE *lp = reinterpret_cast<LOGPALETTE *>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    // Each entry gets its own colour, with red rising and green falling, so a lookup through the
    // wrong index cannot go unnoticed.
    for (int32_t i = 0; i < 256; ++i)
        PaletteEntries(lp)[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, PC_NOCOLLAPSE};
    GdiOwner<HPALETTE> palette(CreatePalette(lp));
    ASSERT_TRUE(palette);
    Surface plain(2, 2);
    // A true-colour surface has no palette to manage, so changing its use is an error and
    // realising sets no entries.
    EXPECT_EQ(SetSystemPaletteUse(plain.dc, SYSPAL_NOSTATIC), SYSPAL_ERROR);
    EXPECT_EQ(RealizePalette(plain.dc), 0u);
    std::vector<uint8_t> indices(16, 0);
    DcOwner device(CreatePaletteSurfaceDC(indices.data(), 4, 4, 4));
    ASSERT_TRUE(device);
    EXPECT_NE(GetDeviceCaps(device.get(), RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(device.get(), SIZEPALETTE), 256);
    const HPALETTE previous = SelectPalette(device.get(), palette.get(), 1);
    ASSERT_NE(previous, nullptr);
    // The result is the use that was in force before the call, not the new one.
    EXPECT_EQ(SetSystemPaletteUse(device.get(), SYSPAL_NOSTATIC), SYSPAL_STATIC);
    EXPECT_EQ(RealizePalette(device.get()), 256u);
    // With 4 bytes per row, byte 5 is pixel (1, 1). Entry 200 holds red 200, green 255 - 200 = 55
    // and blue 7, so GetPixel has to go through the palette in use.
    indices[5] = 200;
    EXPECT_EQ(GetPixel(device.get(), 1, 1), RGB(200, 55, 7));
    EXPECT_EQ(DeleteObject(palette.get()), 0) << "selected";
    // Putting the previous palette back frees this one, so its owner can delete it at the end of
    // the test.
    SelectPalette(device.get(), previous, 1);
    lp->palVersion = 0x200;
    EXPECT_EQ(CreatePalette(lp), nullptr);
}

// ------------------------------------------------------------ global memory

TEST_F(GdiTest, GlobalMemoryOfTheFixedKindIsItsOwnHandle)
{
    // A fixed block's handle is its address, so the handle may be used as a pointer without a
    // lock, and unlocking it always gives 0 here.
    const HGLOBAL fixed = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 100);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_EQ(GlobalSize(fixed), 100u);
    EXPECT_EQ(static_cast<uint8_t *>(fixed)[99], 0);
    EXPECT_EQ(GlobalUnlock(fixed), 0);
    const HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 10);
    void *p = GlobalLock(movable);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, movable);
    // Locks on a movable block are counted and each gives the same address. After two locks the
    // first unlock returns 1 and the second 0.
    EXPECT_EQ(GlobalLock(movable), p);
    EXPECT_EQ(GlobalUnlock(movable), 1) << "still locked once";
    EXPECT_EQ(GlobalUnlock(movable), 0);
    EXPECT_EQ(GlobalFree(movable), nullptr);
    // A second free is recognised and answered with the handle itself, the sign of failure; the
    // size of a freed block is likewise reported as 0.
    EXPECT_EQ(GlobalFree(movable), movable) << "already freed";
    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalSize(fixed), 0u);
}

}  // namespace
}  // namespace rix::test
