// Fonts of the graphics device stand-in: a logical font is matched to an
// installed face by fontconfig (which maps "Arial" and "Times New Roman" to
// their metric-compatible faces where those are installed), loaded by
// FreeType at the pixel size the font's height asks for, and rendered in
// FreeType's monochrome mode.  Rendered glyphs are kept per face and size,
// so that a caption drawn on every frame of a movie renders each glyph once.
//
// Sizes follow the system's rules: a negative height is the character (em)
// height in pixels, a positive one the cell height (ascent and descent), 0 a
// default cell of 16 pixels.  Ascent and descent come from the face's
// Windows metrics where it has them.  A bold or italic request that the
// matched face does not carry is synthesised (emboldened, slanted outlines).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi/gdi_internal.h"

namespace rix::platform::gdi::impl {

namespace {

constexpr int32_t MaxPixelsPerEm = 16384;
constexpr int32_t DefaultCellHeight = 16;
constexpr size_t MaxGlyphsKept = 8192;
constexpr size_t MaxFacesKept = 32;

// Offset of the Unicode private area where symbol fonts keep their glyphs.
constexpr uint32_t SymbolBase = 0xF000;

struct Glyph {
    int32_t advance = 0;
    int32_t left = 0, top = 0;  // of the bitmap, from the pen position on the baseline
    int32_t width = 0, rows = 0, pitch = 0;
    std::vector<uint8_t> bits;  // rows of pitch bytes, high bit first, unused bits clear
};

// What the match of a logical font found, with the metrics needed to turn
// the font's height into a pixel size.
struct FaceMatch {
    std::string file;
    int32_t index = 0;
    int32_t weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    int32_t unitsPerEm = 0, winAscent = 0, winDescent = 0, avgWidth = 0;
    bool ok = false;
};

int32_t Round(double v)
{
    return static_cast<int32_t>(std::lround(v));
}

}  // namespace

struct FaceInstance {
    FontLib *lib = nullptr;  // that made the face
    FT_Face face = nullptr;
    std::mutex lock;  // the face and the glyphs
    int32_t ppemX = 0, ppemY = 0;
    bool synthBold = false, synthItalic = false, symbol = false;
    int32_t ascent = 0, descent = 0;
    int32_t underlineTop = 0, underlineHeight = 1;  // rows below the cell's top
    int32_t strikeTop = 0, strikeHeight = 1;
    std::unordered_map<uint32_t, Glyph> glyphs;  // by glyph index
    ~FaceInstance();
};

struct FontLib {
    std::mutex lock;  // FreeType's library, fontconfig and the caches
    FT_Library library = nullptr;
    bool fontconfigReady = false;
    std::map<std::string, FaceMatch> matches;
    std::map<std::string, std::shared_ptr<FaceInstance>> faces;
    std::map<int32_t, std::array<uint32_t, 256>> codePages;
    ~FontLib()
    {
        // Faces first: they belong to the library.
        std::map<std::string, std::shared_ptr<FaceInstance>> gone;
        gone.swap(faces);
        gone.clear();
        if (library) FT_Done_FreeType(library);
    }
};

void FontLibDeleter::operator()(FontLib *lib) const
{
    delete lib;
}

FontLib &Fonts()
{
    GdiState &g = Gdi();
    std::call_once(g.fontsMade, [&] { g.fonts.reset(new FontLib); });
    return *g.fonts;
}

FaceInstance::~FaceInstance()
{
    if (!face) return;
    std::lock_guard<std::mutex> guard(lib->lock);
    FT_Done_Face(face);
}

namespace {

// ------------------------------------------------------------ code pages

// The iconv name of the code page of a character set; null for the
// multi-byte sets, which are converted text by text.
const char *CodePageName(int32_t charSet)
{
    switch (charSet) {
    case GREEK_CHARSET:
        return "CP1253";
    case TURKISH_CHARSET:
        return "CP1254";
    case HEBREW_CHARSET:
        return "CP1255";
    case ARABIC_CHARSET:
        return "CP1256";
    case BALTIC_CHARSET:
        return "CP1257";
    case 163:  // Vietnamese
        return "CP1258";
    case RUSSIAN_CHARSET:
        return "CP1251";
    case THAI_CHARSET:
        return "CP874";
    case EASTEUROPE_CHARSET:
        return "CP1250";
    case OEM_CHARSET:
        return "CP437";
    case 77:  // Macintosh
        return "MACINTOSH";
    default:
        return "CP1252";
    }
}

const char *MultiByteName(int32_t charSet)
{
    switch (charSet) {
    case SHIFTJIS_CHARSET:
        return "CP932";
    case HANGUL_CHARSET:
        return "CP949";
    case 130:  // Johab
        return "JOHAB";
    case GB2312_CHARSET:
        return "CP936";
    case CHINESEBIG5_CHARSET:
        return "CP950";
    default:
        return nullptr;
    }
}

// One character of an 8-bit code page through iconv; the byte itself
// (as Latin-1) when the code page leaves it undefined.
uint32_t ConvertOne(iconv_t cd, uint8_t byte)
{
    char in = static_cast<char>(byte);
    char *inp = &in;
    size_t inLeft = 1;
    uint32_t out = 0;
    char *outp = reinterpret_cast<char *>(&out);
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) return byte;
    return out;
}

// The table of a single-byte code page, made once (under the library's lock).
const std::array<uint32_t, 256> &CodePage(FontLib &lib, int32_t charSet)
{
    const char *name = CodePageName(charSet);
    const int32_t key = std::strcmp(name, "CP1252") == 0 ? 0 : charSet;
    auto it = lib.codePages.find(key);
    if (it != lib.codePages.end()) return it->second;
    std::array<uint32_t, 256> table;
    for (uint32_t b = 0; b < 256; ++b) table[b] = b;
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        for (uint32_t b = 0x80; b < 256; ++b) table[b] = ConvertOne(cd, static_cast<uint8_t>(b));
        iconv_close(cd);
    }
    return lib.codePages.emplace(key, table).first->second;
}

// The characters of an 8-bit text in the code page of a character set.
void Decode(const FaceInstance &face, int32_t charSet, const char *text, int32_t count, std::vector<uint32_t> &out)
{
    out.clear();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    if (face.symbol) {
        for (int32_t i = 0; i < count; ++i) out.push_back(SymbolBase + p[i]);
        return;
    }
    if (const char *name = MultiByteName(charSet)) {
        iconv_t cd = iconv_open("UTF-32LE", name);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            const char *in = text;
            size_t inLeft = static_cast<size_t>(count);
            uint32_t chunk[256];
            while (inLeft > 0) {
                char *outp = reinterpret_cast<char *>(chunk);
                size_t outLeft = sizeof chunk;
                char *inp = const_cast<char *>(in);
                const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
                const size_t made = (sizeof chunk - outLeft) / sizeof(uint32_t);
                out.insert(out.end(), chunk, chunk + made);
                in = inp;
                if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                    // A byte that starts no character of the code page stands
                    // for itself.
                    out.push_back(static_cast<uint8_t>(*in));
                    ++in;
                    --inLeft;
                }
            }
            iconv_close(cd);
            return;
        }
    }
    std::array<uint32_t, 256> table;
    {
        FontLib &lib = Fonts();
        std::lock_guard<std::mutex> guard(lib.lock);
        table = CodePage(lib, charSet);
    }
    out.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = table[p[i]];
}

// ------------------------------------------------------------ matching

bool EnsureLibraries(FontLib &lib)
{
    if (!lib.library && FT_Init_FreeType(&lib.library) != 0) {
        lib.library = nullptr;
        return false;
    }
    if (!lib.fontconfigReady) lib.fontconfigReady = FcInit() == FcTrue;
    return lib.fontconfigReady;
}

std::string Lower(const char *s)
{
    std::string out;
    for (; *s; ++s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    return out;
}

// Reads the metrics of a face file that decide its pixel size.
bool ReadMetrics(FontLib &lib, FaceMatch &m)
{
    FT_Face face = nullptr;
    if (FT_New_Face(lib.library, m.file.c_str(), m.index, &face) != 0) return false;
    const bool scalable = FT_IS_SCALABLE(face) && face->units_per_EM > 0;
    if (scalable) {
        m.unitsPerEm = face->units_per_EM;
        const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            m.winAscent = os2->usWinAscent;
            m.winDescent = os2->usWinDescent;
            m.avgWidth = os2->xAvgCharWidth;
        } else {
            m.winAscent = face->ascender;
            m.winDescent = -face->descender;
        }
        if (m.winAscent + m.winDescent <= 0) {
            m.winAscent = face->bbox.yMax;
            m.winDescent = -face->bbox.yMin;
        }
        if (m.avgWidth <= 0) m.avgWidth = m.unitsPerEm / 2;
    }
    FT_Done_Face(face);
    return scalable && m.winAscent + m.winDescent > 0;
}

// The installed outline face closest to a logical font (under the lock).
FaceMatch Match(FontLib &lib, const LOGFONTA &lf)
{
    const std::string family = lf.lfFaceName[0] ? std::string(lf.lfFaceName) : std::string("sans-serif");
    const std::string key = Lower(family.c_str()) + "|" + std::to_string(lf.lfWeight) + "|" + (lf.lfItalic ? "i" : "r");
    const auto it = lib.matches.find(key);
    if (it != lib.matches.end()) return it->second;
    FaceMatch m;
    FcPattern *pattern = FcPatternCreate();
    if (pattern) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
        const int32_t weight = lf.lfWeight <= 0 ? FW_NORMAL : std::min<int32_t>(lf.lfWeight, 1000);
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(pattern, FC_SLANT, lf.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet *set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        for (int i = 0; set && i < set->nfont && !m.ok; ++i) {
            FcPattern *font = set->fonts[i];
            FcBool scalable = FcFalse;
            FcChar8 *file = nullptr;
            if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            FaceMatch candidate;
            candidate.file = reinterpret_cast<const char *>(file);
            int index = 0, found = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            FcPatternGetInteger(font, FC_WEIGHT, 0, &found);
            FcPatternGetInteger(font, FC_SLANT, 0, &slant);
            candidate.index = index;
            candidate.weight = found;
            candidate.slant = slant;
            if (ReadMetrics(lib, candidate)) {
                candidate.ok = true;
                m = candidate;
            }
        }
        if (set) FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    }
    lib.matches.emplace(key, m);
    return m;
}

// Drops faces that no font uses any more when too many are kept; they are
// released after the lock is given back.
void TrimFaces(FontLib &lib, std::vector<std::shared_ptr<FaceInstance>> &gone)
{
    if (lib.faces.size() < MaxFacesKept) return;
    for (auto it = lib.faces.begin(); it != lib.faces.end();) {
        if (it->second.use_count() == 1) {
            gone.push_back(std::move(it->second));
            it = lib.faces.erase(it);
        } else {
            ++it;
        }
    }
}

// ------------------------------------------------------------ glyphs

// A glyph of a face, rendered at the first use (under the face's lock).
const Glyph &GlyphOf(FaceInstance &f, uint32_t index)
{
    const auto it = f.glyphs.find(index);
    if (it != f.glyphs.end()) return it->second;
    if (f.glyphs.size() >= MaxGlyphsKept) f.glyphs.clear();
    Glyph g;
    if (FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0) {
        FT_GlyphSlot slot = f.face->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            if (f.synthItalic) FT_GlyphSlot_Oblique(slot);
            if (f.synthBold) FT_GlyphSlot_Embolden(slot);
        }
        g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            const FT_Bitmap &bm = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int32_t>(bm.width);
            g.rows = static_cast<int32_t>(bm.rows);
            g.pitch = (g.width + 7) / 8;
            g.bits.assign(static_cast<size_t>(g.pitch) * static_cast<size_t>(g.rows), 0);
            const int32_t pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
            for (int32_t r = 0; r < g.rows; ++r) {
                const uint8_t *src =
                    bm.pitch < 0 ? bm.buffer + int64_t{g.rows - 1 - r} * pitch : bm.buffer + int64_t{r} * pitch;
                uint8_t *dst = g.bits.data() + static_cast<size_t>(r) * static_cast<size_t>(g.pitch);
                std::memcpy(dst, src, static_cast<size_t>(g.pitch));
                if (g.width % 8) dst[g.pitch - 1] &= static_cast<uint8_t>(0xFF00 >> (g.width % 8));
            }
        }
    }
    return f.glyphs.emplace(index, std::move(g)).first->second;
}

uint32_t GlyphIndex(const FaceInstance &f, uint32_t character)
{
    return FT_Get_Char_Index(f.face, character);  // 0, the missing-glyph shape, when the face lacks it
}

// The advances of a text, cut at what a bitmap can be wide.
int32_t TextWidth(FaceInstance &f, const std::vector<uint32_t> &chars)
{
    int64_t width = 0;
    for (uint32_t c : chars) {
        width += GlyphOf(f, GlyphIndex(f, c)).advance;
        if (width > MaxBitmapSide) return MaxBitmapSide + 1;
    }
    return static_cast<int32_t>(width);
}

// Draws rows of a glyph mask into a target, cut at its edges.
void DrawMask(Bitmap &target, const PixelLayout &layout, uint32_t value, int64_t x, int64_t y, const uint8_t *bits,
              int32_t width, int32_t rows, int32_t pitch, std::vector<uint8_t> &shifted)
{
    const int64_t c0 = std::max<int64_t>(0, -x), c1 = std::min<int64_t>(width, int64_t{target.width} - x);
    if (c0 >= c1) return;
    const int32_t n = static_cast<int32_t>(c1 - c0);
    for (int32_t r = 0; r < rows; ++r) {
        const int64_t ty = y + r;
        if (ty < 0 || ty >= target.height) continue;
        const uint8_t *mask = bits + static_cast<size_t>(r) * static_cast<size_t>(pitch);
        if (c0 != 0) {
            // Cut on the left: the mask is moved to start at its first kept bit.
            shifted.assign(static_cast<size_t>((n + 7) / 8), 0);
            for (int32_t i = 0; i < n; ++i) {
                const int64_t b = c0 + i;
                if ((mask[b >> 3] >> (7 - (b & 7))) & 1)
                    shifted[static_cast<size_t>(i >> 3)] |= static_cast<uint8_t>(0x80 >> (i & 7));
            }
            mask = shifted.data();
        }
        MaskRow(target.Row(static_cast<int32_t>(ty)), static_cast<int32_t>(x + c0), mask, n, layout, value);
    }
}

}  // namespace

std::shared_ptr<FaceInstance> ResolveFace(const LOGFONTA &lf)
{
    FontLib &lib = Fonts();
    std::vector<std::shared_ptr<FaceInstance>> gone;  // released after the lock
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!EnsureLibraries(lib)) return nullptr;
    const FaceMatch m = Match(lib, lf);
    if (!m.ok) return nullptr;
    // The pixel size from the height: the em for negative heights, the cell
    // (ascent and descent) for positive ones.
    double ppem = 0;
    const double cellUnits = double(m.winAscent) + m.winDescent;
    if (lf.lfHeight < 0)
        ppem = -double(lf.lfHeight);
    else
        ppem = double(lf.lfHeight == 0 ? DefaultCellHeight : lf.lfHeight) * m.unitsPerEm / cellUnits;
    const int32_t ppemY = std::max(1, Round(ppem));
    if (ppem > MaxPixelsPerEm) return nullptr;
    int32_t ppemX = ppemY;
    if (lf.lfWidth > 0) {
        const double average = double(m.avgWidth) * ppemY / m.unitsPerEm;
        ppemX = std::clamp(Round(ppemY * lf.lfWidth / std::max(average, 1.0)), 1, MaxPixelsPerEm);
    }
    const bool synthBold = lf.lfWeight >= 600 && m.weight < FC_WEIGHT_DEMIBOLD;
    const bool synthItalic = lf.lfItalic && m.slant == FC_SLANT_ROMAN;
    const bool symbol = lf.lfCharSet == SYMBOL_CHARSET;
    const std::string key = m.file + "|" + std::to_string(m.index) + "|" + std::to_string(ppemX) + "x" +
                            std::to_string(ppemY) + (synthBold ? "b" : "") + (synthItalic ? "i" : "") +
                            (symbol ? "s" : "");
    const auto it = lib.faces.find(key);
    if (it != lib.faces.end()) return it->second;
    TrimFaces(lib, gone);
    auto f = std::make_shared<FaceInstance>();
    FT_Face face = nullptr;
    if (FT_New_Face(lib.library, m.file.c_str(), m.index, &face) != 0) return nullptr;
    f->lib = &lib;
    f->face = face;  // from here on the instance releases it
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(ppemX), static_cast<FT_UInt>(ppemY)) != 0) {
        f->face = nullptr;
        FT_Done_Face(face);
        return nullptr;
    }
    f->symbol = symbol && FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
    if (!f->symbol) FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    f->ppemX = ppemX;
    f->ppemY = ppemY;
    f->synthBold = synthBold;
    f->synthItalic = synthItalic;
    const double scale = double(ppemY) / m.unitsPerEm;
    f->ascent = Round(m.winAscent * scale);
    f->descent = Round(m.winDescent * scale);
    const int32_t thickness = std::max(1, Round(face->underline_thickness * scale));
    f->underlineTop = std::clamp(f->ascent + Round(-face->underline_position * scale) - thickness / 2, 0,
                                 std::max(0, f->ascent + f->descent - thickness));
    f->underlineHeight = thickness;
    const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        f->strikeHeight = std::max(1, Round(os2->yStrikeoutSize * scale));
        f->strikeTop = f->ascent - Round(os2->yStrikeoutPosition * scale);
    } else {
        f->strikeHeight = thickness;
        f->strikeTop = f->ascent - f->ascent / 3;
    }
    f->strikeTop = std::clamp(f->strikeTop, 0, std::max(0, f->ascent + f->descent - f->strikeHeight));
    lib.faces.emplace(key, f);
    return f;
}

bool MeasureText(FaceInstance &face, const LOGFONTA &font, const char *text, int32_t count, SIZE &size)
{
    std::vector<uint32_t> chars;
    Decode(face, font.lfCharSet, text, count, chars);
    std::lock_guard<std::mutex> guard(face.lock);
    size.cx = TextWidth(face, chars);
    size.cy = face.ascent + face.descent;
    return true;
}

bool DrawText(const Dc &dc, FaceInstance &face, const LOGFONTA &font, int32_t x, int32_t y, const char *text,
              int32_t count)
{
    Bitmap *target = dc.Target();
    if (!target) return false;
    std::vector<uint32_t> chars;
    Decode(face, font.lfCharSet, text, count, chars);
    const PixelLayout layout = target->Layout();
    const uint32_t ink = EncodeColour(ToBgrx(dc.textColor), layout);
    std::lock_guard<std::mutex> guard(face.lock);
    const int64_t width = TextWidth(face, chars);
    const int32_t height = face.ascent + face.descent;
    auto fill = [&](int64_t top, int64_t rows, uint32_t bgrx) {
        const int64_t right = std::min<int64_t>(int64_t{x} + width, INT32_MAX);
        FillBitmapRect(*target, x, static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(right),
                       static_cast<int32_t>(std::clamp<int64_t>(top + rows, INT32_MIN, INT32_MAX)), bgrx);
    };
    if (dc.bkMode == OPAQUE) fill(y, height, ToBgrx(dc.bkColor));
    std::vector<uint8_t> shifted;
    const int64_t baseline = int64_t{y} + face.ascent;
    // Glyphs reach at most an em beyond their pen position on either side.
    const int64_t reach = int64_t{face.ppemX} * 2 + 2;
    int64_t pen = x;
    for (uint32_t c : chars) {
        if (pen - reach > target->width) break;
        const Glyph &g = GlyphOf(face, GlyphIndex(face, c));
        if (pen + reach >= 0 && g.rows > 0)
            DrawMask(*target, layout, ink, pen + g.left, baseline - g.top, g.bits.data(), g.width, g.rows, g.pitch,
                     shifted);
        pen += g.advance;
    }
    if (font.lfUnderline) fill(int64_t{y} + face.underlineTop, face.underlineHeight, ToBgrx(dc.textColor));
    if (font.lfStrikeOut) fill(int64_t{y} + face.strikeTop, face.strikeHeight, ToBgrx(dc.textColor));
    return true;
}

}  // namespace rix::platform::gdi::impl
