#include "engine/format_registry.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "formats/bmp.h"
#include "image/image.h"
#include "image/resize.h"

namespace rix {

namespace {

enum : int32_t { locInfo = 1, locInitImage = 2, locInitDepth = 3, locInitAlloc = 4 };

// The module of every format, indexed by FileFmtID.  A format whose module is
// not built has an empty row: the dispatchers answer it as an unknown format.
// Wiring a module is one line here (and its header above).
constexpr FormatModule Modules[FFMaxID + 1] = {
    /*  0        */ {},
    /*  1 TGA    */ {},
    /*  2 PCX    */ {},
    /*  3 BMP    */ {DIBInfo, DIBLoad_, DIBSave_, nullptr, nullptr},
    /*  4 GIF    */ {},  // {nullptr, nullptr, nullptr, &GifMovieModule, nullptr}
    /*  5 FLIC   */ {},  // {nullptr, nullptr, nullptr, &FlcMovieModule, nullptr}
    /*  6 AVI    */ {},  // {nullptr, nullptr, nullptr, &AviMovieModule, AVI hand-over}
    /*  7 VOZ    */ {},  // {nullptr, nullptr, nullptr, &VozMovieModule, VOZ hand-over}
    /*  8 JPEG   */ {},
    /*  9 PNG    */ {},
    /* 10 TIFF   */ {},
    /* 11 MPEG   */ {},  // {nullptr, nullptr, nullptr, &MpgMovieModule, MPEG hand-over}
    /* 12 WAV    */ {nullptr, nullptr, nullptr, &WavMovieModule, nullptr},
    /* 13 SGI    */ {},
    /* 14 RAS    */ {},
    /* 15 PNM    */ {},
    /* 16 BAY    */ {},
    /* 17 XPM    */ {},
    /* 18 MP2    */ {},  // {nullptr, nullptr, nullptr, &MpgMovieModule, MPEG hand-over}
    /* 19 OGG    */ {},  // {nullptr, nullptr, nullptr, &OggMovieModule, nullptr}
};

constexpr FormatModule EmptyModule{};

// Compatible writer depths for sources of 8, 15, 16, 24, 32 and other bits.
struct BppRow {
    FileFmtID id;
    int32_t bpp[6];
};
constexpr BppRow BppTable[] = {
    {fidAVI, {8, 15, 24, 24, 24, 24}}, {fidBMP, {8, 15, 24, 24, 24, 24}}, {fidFLC, {8, 8, 8, 8, 8, 8}},
    {fidVOZ, {8, 16, 16, 24, 24, 24}}, {fidJPG, {24, 24, 24, 24, 24, 24}}, {fidPCX, {8, 24, 24, 24, 24, 24}},
    {fidPNG, {8, 24, 24, 24, 24, 24}}, {fidTGA, {8, 15, 24, 24, 24, 24}}, {fidMPG, {24, 24, 24, 24, 24, 24}},
    {fidWAV, {0, 0, 0, 0, 0, 0}},      {fidSGI, {24, 24, 24, 24, 24, 24}}, {fidRAS, {8, 24, 24, 24, 24, 24}},
    {fidPNM, {24, 24, 24, 24, 24, 24}}, {fidTIF, {8, 24, 24, 24, 24, 24}}, {fidXPM, {24, 24, 24, 24, 24, 24}},
    {fidMP2, {0, 0, 0, 0, 0, 0}},      {fidOGG, {0, 0, 0, 0, 0, 0}},
};

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The extension of the final path component, lowered, with a dot appended;
// empty when the component has no dot.
std::string ExtKey(std::string_view name)
{
    const size_t slash = name.find_last_of("/\\");
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string key(file.substr(dot));
    for (char &c : key) c = Lower(c);
    key += '.';
    return key;
}

const FmtEntry *FindRow(const FmtEntry *table, int32_t count, FileFmtID id)
{
    for (int32_t i = 0; i < count; ++i)
        if (table[i].id == id) return &table[i];
    return nullptr;
}

}  // namespace

const FmtEntry FFReadTable[FFReadCount] = {
    {7, 26, ".voz", "VOZ", "High quality Audio Video", "VOZ, High quality Audio Video"},
    {4, 11, ".gif.giff", "GIF", "Graphics Interchange Format", "GIF, Graphics Interchange Format"},
    {3, 9, ".bmp.dib.rle", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"},
    {5, 10, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {14, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {13, 9, ".rgb.rgba.bw.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {15, 9, ".pnm.ppm.pgm", "PNM", "Portable Image", "PNM, Portable Image"},
    {2, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {9, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {6, 26, ".avi", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {12, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {8, 9, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group",
     "JPEG, Joint Photographic Experts Group"},
    {10, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {11, 26, ".mpg.mpeg.m1v.m2v.mpe", "MPEG", "Moving Pictures Experts Group", "MPEG, Moving Pictures Experts Group"},
    {1, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {16, 9, ".bay", "BAY", "Bayer Image", "BAY, Bayer Image"},
    {17, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {11, 20, ".mp3.mpa.mp2", "MPA", "MPEG Audio Layer I/II/III", "MP3/MPA, MPEG Audio Layer I/II/III"},
    {19, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

const FmtEntry FFWriteTable[FFWriteCount] = {
    {6, 26, ".avi", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {3, 9, ".bmp.dib", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"},
    {5, 10, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {7, 26, ".voz", "VOZ", "High quality Audio Video", "VOZ, High quality Audio Video"},
    {8, 9, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group", "JPEG, Joint Photographic Experts Group"},
    {2, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {9, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {1, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {11, 26, ".mpg.mpeg.m1v.m2v", "MPEG", "Moving Pictures Experts Group", "MPEG, Moving Pictures Experts Group"},
    {12, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {13, 9, ".rgb.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {14, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {15, 9, ".ppm.pnm", "PPM", "Portable PixelMap", "PPM, Portable PixelMap"},
    {10, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {17, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {18, 20, ".mp2", "MPA", "MPEG Audio Layer II", "MP2, MPEG Audio Layer II"},
    {19, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

int32_t FFEnableLZW = 0;

void FFSetText(FFText &field, std::string_view text)
{
    const size_t n = text.size() < static_cast<size_t>(FFTextMax) ? text.size() : static_cast<size_t>(FFTextMax);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

const FormatModule &FFModule(FileFmtID id)
{
    if (id < 0 || id > FFMaxID) return EmptyModule;
    return Modules[id];
}

FmtEntry FFFindByExt(std::string_view name, int32_t side)
{
    TraceScope scope("DadOrov.FFFindByExt");
    FmtEntry none{NoValue, 0, "", "", "", ""};
    const std::string key = ExtKey(name);
    if (key.empty() || key == ".") return none;
    const FmtEntry *table = side == ffWrite ? FFWriteTable : FFReadTable;
    const int32_t count = side == ffWrite ? FFWriteCount : FFReadCount;
    for (int32_t i = 0; i < count; ++i) {
        std::string list(table[i].ext);
        list += '.';
        if (list.find(key) != std::string::npos) return table[i];
    }
    return none;
}

FileFmtID FFGetID(std::string_view name, int32_t side)
{
    return FFFindByExt(name, side).id;
}

bool FFCanWrite(FileFmtID id)
{
    return FindRow(FFWriteTable, FFWriteCount, id) != nullptr;
}

int32_t FFGetFlags(FileFmtID id, int32_t side)
{
    const FmtEntry *row =
        side == ffWrite ? FindRow(FFWriteTable, FFWriteCount, id) : FindRow(FFReadTable, FFReadCount, id);
    return row ? row->flags : NoValue;
}

const char *FFFullName(FileFmtID id)
{
    const FmtEntry *row = FindRow(FFReadTable, FFReadCount, id);
    return row ? row->full : "";
}

void FFInfo(const std::string &name, FileFmtID id, FmtInfo &info)
{
    Monitored("DadOrov.FFInfo", [&] {
        std::memset(&info, 0, sizeof info);
        if (id == NoValue) id = FFGetID(name, ffRead);
        // 18 is a write-side identifier only: MPEG audio files read as 11.
        const FormatModule &m = id == fidMP2 ? EmptyModule : FFModule(id);
        const FFInfoFn fill = m.info ? m.info : (m.movie ? m.movie->Info : nullptr);
        if (!fill) ErrRaise(ecMovieFormat, 2, locInfo);
        fill(name, info);
        info.Fmt = id;
        FFSetText(info.FormatName, FFFullName(id));
        if (info.VideoCodec[0] == 0) FFSetText(info.VideoCodec, "Uncompressed, full frames");
        if (info.AudioCodec[0] == 0) FFSetText(info.AudioCodec, "PCM, uncompressed");
    });
}

int32_t FFCompatibleBpp(FileFmtID id, int32_t bpp)
{
    for (const BppRow &row : BppTable)
        if (row.id == id) return row.bpp[WorkBppIndex(bpp)];
    return NoValue;
}

void FFInit(FileFmtID id, FFInitRec &ffi, Qimg *img, int32_t align)
{
    Monitored("DadOrov.FFInit", [&] {
        ErrClear();
        std::memset(&ffi, 0, sizeof ffi);
        if (!ImgValid(img) || img->Width < 4 || img->Width > 4096 || img->Height < 4 || img->Height > 4096)
            ErrRaise(ecMovieFormat, 1, locInitImage);
        ImgRequire(img);
        // The depth is looked up before anything is allocated, so a format
        // without a depth row leaves nothing to free.
        const int32_t bpp = FFCompatibleBpp(id, img->Bpp);
        if (bpp == NoValue || bpp == 0) ErrRaise(ecMovieFormat, 1, locInitDepth);
        if (align < 1) align = 1;
        try {
            Qimg *cur = img;
            if (img->Width % align != 0 || img->Height % align != 0) {
                const int32_t w = (img->Width + align - 1) / align * align;
                const int32_t h = (img->Height + align - 1) / align * align;
                _imgalloc_(&ffi.temp_img, w, h, "DadOrov.FFInit.ffi.temp_img", locInitAlloc, img->Bpp);
                std::memset(ffi.temp_img.Data, 0, static_cast<size_t>(int64_t{w} * h * ffi.temp_img.BytesPP));
                std::memcpy(ffi.temp_img.Palette, img->Palette, sizeof img->Palette);
                ffi.temp_used = -1;
                ImgInsert(img, &ffi.temp_img, 0, 0);
                cur = &ffi.temp_img;
            }
            if (bpp != cur->Bpp) {
                ImgConvBpp(cur, &ffi.temp_img, bpp);
                ffi.temp_used = -1;
            }
            ffi.img = ffi.temp_used ? &ffi.temp_img : img;
        } catch (...) {
            // The frame releases the temporary image's block; the record must
            // not keep pointing at it.
            std::memset(&ffi, 0, sizeof ffi);
            throw;
        }
    });
}

void FFDone(FFInitRec &ffi)
{
    TraceScope scope("DadOrov.FFDone");
    if (ffi.temp_used) ImgFree(&ffi.temp_img);
    std::memset(&ffi, 0, sizeof ffi);
}

int32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<int32_t>(uint32_t{static_cast<uint8_t>(a)} | (uint32_t{static_cast<uint8_t>(b)} << 8) |
                                (uint32_t{static_cast<uint8_t>(c)} << 16) |
                                (uint32_t{static_cast<uint8_t>(d)} << 24));
}

std::string FourCCToStr(int32_t code)
{
    const auto u = static_cast<uint32_t>(code);
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

double FramesToSeconds(double count, double rate)
{
    return count > 0 && rate > 0 ? count / rate : 0.0;
}

int32_t SecondsToFrames(double seconds, double rate)
{
    if (!(seconds > 0) || !(rate > 0)) return 0;
    const double v = std::trunc(seconds * rate);
    if (v >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(v);
}

}  // namespace rix
