// The XPM entry points on libXpm.  The file is read and written through the
// tracked file layer; libXpm works on its strings in memory.
//
// Reading: the strings of the file (the quoted strings of XPM 3, comments
// skipped; the lines of XPM 2) are taken out here and checked: every colour
// entry there and naming each key once, every pixel row there and made of
// keys the colours have.  libXpm (XpmCreateXpmImageFromData) then parses
// those strings.  libXpm 3.5.12 loses memory on such faults, and handing it
// the strings rather than the file keeps its reading of the file's syntax
// and ours from differing.  libXpm leaves colours as text; they are
// resolved here, by the X11 colour names and the "#" forms of the X11
// colour syntax.
//
// Writing: the strings of XpmCreateDataFromXpmImage are put in the file's C
// syntax here (the buffer writer of libXpm 3.5.12,
// XpmCreateBufferFromXpmImage, refuses every image with XpmNoMemory).
//
// Nothing can raise while libXpm's memory is held: every block of our own
// is allocated before libXpm is called, and libXpm's results are freed
// before anything is reported.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "core/error.h"
#include "core/files.h"
#include "core/memory.h"
#include "platform/imgcodec/codec_internal.h"
#include "platform/imgcodec/x11_colors.h"

// Last: Xlib, which xpm.h includes, defines macros such as None and Status.
#include <X11/xpm.h>
#undef None
#undef Status
#undef Bool

namespace rix::platform {

namespace {

enum : int32_t {
    locText = 1,
    locColours = 2,
    locMessages = 3,
    locSorted = 4,
    locTable = 5,
    locKeys = 6,
    locIndices = 7,
    locClose = 8,
    locLines = 9
};

// The largest XPM file read.
constexpr int64_t XpmMaxFile = int64_t{256} << 20;
// Characters for pixel keys: printable ASCII without the quote and the
// backslash of C strings and without "?" (trigraphs in C compilers).
constexpr char XpmKeyChars[] =
    " !#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr int32_t XpmKeyCount = sizeof XpmKeyChars - 1;
static_assert(XpmKeyCount == 92);

// The values line: width, height, number of colours, characters per pixel.
struct XpmValues {
    uint64_t width = 0, height = 0, colours = 0, cpp = 0;
};

// Reads the whole file into a tracked, zero-terminated block (which the
// caller frees, also when the reading failed).
bool ReadFile_(const std::string &name, char *&text, int64_t &size, codec::Messages &msgs)
{
    const int32_t file = codec::OpenQuiet(name, fmRead);
    if (file == NoValue) return false;
    size = FSize(file);
    if (size <= 0 || size > XpmMaxFile) {
        FClose(file);
        msgs.SetError(size <= 0 ? "empty XPM file" : "XPM file too large");
        return false;
    }
    MemAlloc(text, size + 1, locText, "imgcodec.ReadXpm.text", mkNew);
    const bool read = codec::ReadQuiet(file, text, size) == size;
    FClose(file);
    text[size] = 0;
    if (!read) msgs.SetError("cannot read the XPM file");
    return read;
}

bool ParseNumbers(const char *p, XpmValues &v)
{
    uint64_t n[4] = {};
    for (uint64_t &x : n) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (++digits > 10) return false;
            x = x * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    v = {n[0], n[1], n[2], n[3]};
    return true;
}

// Takes the strings of an XPM 3 file (what its quoted strings hold,
// comments skipped) or the lines of an XPM 2 file one after another, each
// ended in place by a zero.
struct XpmScanner {
    char *p;
    bool xpm2;

    explicit XpmScanner(char *text) : p(text), xpm2(std::strncmp(text, "! XPM2", 6) == 0)
    {
        if (xpm2) {
            p = std::strchr(text, '\n');
            if (p) ++p;
        }
    }
    // The next string; nil when there is none.
    char *Next()
    {
        if (!p || !*p) return nullptr;
        if (xpm2) {
            char *line = p;
            p = std::strchr(p, '\n');
            if (p) *p++ = 0;
            return line;
        }
        for (; *p; ++p) {
            if (p[0] == '/' && p[1] == '*') {
                p = std::strstr(p + 2, "*/");
                if (!p) return nullptr;
                ++p;
            } else if (*p == '"') {
                char *begin = p + 1;
                p = std::strchr(begin, '"');
                if (!p) return nullptr;
                *p++ = 0;
                return begin;
            }
        }
        return nullptr;
    }
};

// Every colour entry names each key once: libXpm keeps only the last value
// of a key given twice and loses the memory of the first.  Words are split
// as libXpm splits them, at any white space.
bool ColourKeysOnce_(const char *entry, uint64_t cpp)
{
    if (std::strlen(entry) < cpp) return false;
    bool seen[5] = {};
    static constexpr const char *Keys[5] = {"c", "m", "g", "g4", "s"};
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (const char *w = entry + cpp; *w;) {
        while (*w && blank(*w)) ++w;
        const char *e = w;
        while (*e && !blank(*e)) ++e;
        for (int k = 0; k < 5; ++k)
            if (size_t(e - w) == std::strlen(Keys[k]) && std::strncmp(w, Keys[k], size_t(e - w)) == 0) {
                if (seen[k]) return false;
                seen[k] = true;
            }
        w = e;
    }
    return true;
}

// Takes the colour entries and pixel rows into lines (after the values in
// lines[0]) and checks them: every row at least width x cpp characters of
// keys the colours have.  keys holds room for the colour entries.
bool TakeStrings_(XpmScanner &scan, const XpmValues &v, char **lines, const char **keys)
{
    for (uint64_t i = 0; i < v.colours; ++i) {
        char *entry = scan.Next();
        if (!entry || !ColourKeysOnce_(entry, v.cpp)) return false;
        lines[1 + i] = entry;
        keys[i] = entry;
    }
    const size_t cpp = v.cpp;
    auto less = [cpp](const char *a, const char *b) { return std::memcmp(a, b, cpp) < 0; };
    std::sort(keys, keys + v.colours, less);
    for (uint64_t y = 0; y < v.height; ++y) {
        char *row = scan.Next();
        if (!row || std::strlen(row) < v.width * cpp) return false;
        lines[1 + v.colours + y] = row;
        for (const char *px = row; px < row + v.width * cpp; px += cpp) {
            const char **k = std::lower_bound(keys, keys + v.colours, px, less);
            if (k == keys + v.colours || std::memcmp(*k, px, cpp) != 0) return false;
        }
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "#" and 3, 6, 9 or 12 hexadecimal digits.  As in X11, fewer than 16 bits
// per channel are the high bits of the value: "#F00" is 0xF0 red.
bool HexColour(const char *s, uint32_t &rgb)
{
    const size_t n = std::strlen(s);
    if (n == 0 || n % 3 != 0 || n > 12) return false;
    const size_t digits = n / 3;
    uint32_t c[3];
    for (size_t k = 0; k < 3; ++k) {
        uint32_t v = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int d = HexDigit(s[k * digits + i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        const int bits = static_cast<int>(digits) * 4;
        c[k] = bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
    }
    rgb = (c[0] << 16) | (c[1] << 8) | c[2];
    return true;
}

// The colour of a table entry as 0x00RRGGBB; "None" (transparent) is black.
bool EntryColour(const XpmColor &e, uint32_t &rgb, codec::Messages &msgs)
{
    const char *value = e.c_color ? e.c_color : e.g_color ? e.g_color : e.g4_color ? e.g4_color : e.m_color;
    rgb = 0;
    if (!value || strcasecmp(value, "none") == 0) return true;
    if (value[0] == '#' ? HexColour(value + 1, rgb) : X11ColorByName(value, rgb)) return true;
    char text[codec::MessageChars];
    std::snprintf(text, sizeof text, "XPM colour \"%.200s\" is not known", value);
    msgs.SetError(text);
    return false;
}

// Parses the strings with libXpm and fills the pixels; every block it
// needs is given.  0 on success.  libXpm's memory is gone on return.
int32_t DecodeXpm_(char **lines, const XpmValues &v, uint32_t *colours, uint8_t *pixels, codec::Messages &msgs)
{
    XpmImage image{};
    XpmInfo info{};
    const int rc = XpmCreateXpmImageFromData(lines, &image, &info);
    int32_t result = 0;
    if (rc < 0) {
        msgs.SetError(XpmGetErrorString(rc));
        result = 1;
    } else if (image.width != v.width || image.height != v.height || image.ncolors != v.colours) {
        msgs.SetError("XPM values do not match the picture");
        result = 1;
    }
    for (uint32_t i = 0; result == 0 && i < image.ncolors; ++i)
        if (!EntryColour(image.colorTable[i], colours[i], msgs)) result = 1;
    const uint64_t count = uint64_t{image.width} * image.height;
    for (uint64_t i = 0; result == 0 && i < count; ++i, pixels += 3) {
        const uint32_t index = image.data[i];
        if (index >= image.ncolors) {
            msgs.SetError("XPM pixel outside the colour table");
            result = 1;
            break;
        }
        const uint32_t c = colours[index];
        pixels[0] = static_cast<uint8_t>(c);
        pixels[1] = static_cast<uint8_t>(c >> 8);
        pixels[2] = static_cast<uint8_t>(c >> 16);
    }
    XpmFreeXpmImage(&image);
    XpmFreeXpmInfo(&info);
    return result;
}

// Describes the file, and with a buffer decodes it.  0 on success.
int32_t ReadText_(char *text, int64_t size, XpmDesc *desc, codec::Messages &msgs)
{
    XpmScanner scan(text);
    char *values = scan.Next();
    XpmValues v;
    if (!values || !ParseNumbers(values, v)) {
        msgs.SetError("not an XPM 2 or 3 file");
        return 1;
    }
    // Every pixel and every colour must be in the file before anything is
    // allocated for them or looked at.
    const uint64_t pixels = v.width * v.height;
    if (v.width == 0 || v.height == 0 || v.colours == 0 || v.cpp == 0 || v.width > 0x7FFFFFFF ||
        v.height > 0x7FFFFFFF || pixels * 3 > uint64_t(CodecMaxImageBytes) || pixels * v.cpp > uint64_t(size) ||
        v.colours * (v.cpp + 3) > uint64_t(size)) {
        msgs.SetError("XPM values do not fit the file");
        return 1;
    }
    if (!desc->Pixels) {
        desc->Width = static_cast<int32_t>(v.width);
        desc->Height = static_cast<int32_t>(v.height);
        return 0;
    }
    if (uint64_t(desc->Width) != v.width || uint64_t(desc->Height) != v.height) {
        msgs.SetError("XPM file changed its size");
        return 1;
    }
    char **lines = nullptr;
    const char **keys = nullptr;
    uint32_t *colours = nullptr;
    // The values, the colours, the rows, and an empty string after them in
    // case libXpm looks one further.
    const int64_t count = int64_t(1 + v.colours + v.height) + 1;
    static char empty[1] = {0};
    MemAlloc(lines, count * static_cast<int64_t>(sizeof(char *)), locLines, "imgcodec.ReadXpm.lines", mkNew);
    lines[count - 1] = empty;
    MemAlloc(keys, int64_t(v.colours) * static_cast<int64_t>(sizeof(char *)), locKeys, "imgcodec.ReadXpm.keys", mkNew);
    MemAlloc(colours, int64_t(v.colours) * 4, locColours, "imgcodec.ReadXpm.colours", mkNew);
    lines[0] = values;
    int32_t rc = 1;
    if (!TakeStrings_(scan, v, lines, keys))
        msgs.SetError("XPM colours or pixel rows missing, short, or with keys the colours do not have");
    else
        rc = DecodeXpm_(lines, v, colours, desc->Pixels, msgs);
    MemFreeP(colours);
    MemFreeP(keys);
    MemFreeP(lines);
    return rc;
}

int32_t ReadXpm_(const std::string &name, XpmDesc *desc, codec::Messages &msgs)
{
    char *text = nullptr;
    int64_t size = 0;
    const int32_t rc = ReadFile_(name, text, size, msgs) ? ReadText_(text, size, desc, msgs) : 1;
    MemFreeP(text);
    return rc;
}

// The encoded colours of an image, sorted, each once: 0x00RRGGBB.
int64_t DistinctColours_(const uint8_t *pixels, int64_t count, uint32_t *sorted)
{
    for (int64_t i = 0; i < count; ++i, pixels += 3)
        sorted[i] = (uint32_t{pixels[2]} << 16) | (uint32_t{pixels[1]} << 8) | pixels[0];
    std::sort(sorted, sorted + count);
    return std::unique(sorted, sorted + count) - sorted;
}

// The strings of an XPM image (values, colours, rows) as an XPM 3 file.
bool WriteLines_(int32_t file, char **lines, int64_t count)
{
    static constexpr char Head[] = "/* XPM */\nstatic char *image[] = {\n";
    bool ok = codec::WriteQuiet(file, Head, sizeof Head - 1);
    for (int64_t i = 0; ok && i < count; ++i) {
        const char *end = i + 1 < count ? "\",\n" : "\"\n};\n";
        ok = codec::WriteQuiet(file, "\"", 1) &&
             codec::WriteQuiet(file, lines[i], static_cast<int64_t>(std::strlen(lines[i]))) &&
             codec::WriteQuiet(file, end, static_cast<int64_t>(std::strlen(end)));
    }
    return ok;
}

int32_t WriteXpm_(const std::string &name, const XpmDesc *desc, codec::Messages &msgs)
{
    const int64_t count = int64_t{desc->Width} * desc->Height;
    uint32_t *sorted = nullptr;
    MemAlloc(sorted, count * 4, locSorted, "imgcodec.WriteXpm.sorted", mkNew);
    const int64_t colours = DistinctColours_(desc->Pixels, count, sorted);
    int32_t cpp = 1;
    for (int64_t capacity = XpmKeyCount; capacity < colours; capacity *= XpmKeyCount) ++cpp;

    // The colour table: each entry's key and "#RRGGBB" in one block.
    XpmColor *table = nullptr;
    char *keys = nullptr;
    unsigned int *indices = nullptr;
    const int64_t entryChars = cpp + 1 + 8;
    MemAlloc(table, colours * static_cast<int64_t>(sizeof(XpmColor)), locTable, "imgcodec.WriteXpm.table", mkNew);
    MemAlloc(keys, colours * entryChars, locKeys, "imgcodec.WriteXpm.keys", mkNew);
    MemAlloc(indices, count * static_cast<int64_t>(sizeof(unsigned int)), locIndices, "imgcodec.WriteXpm.indices",
             mkNew);
    for (int64_t i = 0; i < colours; ++i) {
        char *key = keys + i * entryChars, *value = key + cpp + 1;
        int64_t n = i;
        for (int32_t k = 0; k < cpp; ++k, n /= XpmKeyCount) key[k] = XpmKeyChars[n % XpmKeyCount];
        key[cpp] = 0;
        std::snprintf(value, 8, "#%06X", sorted[i]);
        table[i] = XpmColor{key, nullptr, nullptr, nullptr, nullptr, value};
    }
    const uint8_t *p = desc->Pixels;
    for (int64_t i = 0; i < count; ++i, p += 3) {
        const uint32_t c = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        indices[i] = static_cast<unsigned int>(std::lower_bound(sorted, sorted + colours, c) - sorted);
    }
    XpmImage image{static_cast<unsigned int>(desc->Width),
                   static_cast<unsigned int>(desc->Height),
                   static_cast<unsigned int>(cpp),
                   static_cast<unsigned int>(colours),
                   table,
                   indices};
    char **lines = nullptr;
    const int rc = XpmCreateDataFromXpmImage(&lines, &image, nullptr);
    int32_t result = 0;
    if (rc != XpmSuccess || !lines) {
        msgs.SetError(XpmGetErrorString(rc));
        result = 1;
    }
    int32_t file = result == 0 ? codec::OpenQuiet(name, fmWrite | fmCreate) : NoValue;
    if (result == 0 && file == NoValue) result = 1;
    if (result == 0 && !WriteLines_(file, lines, 1 + colours + desc->Height)) {
        msgs.FileError = static_cast<int32_t>(FileErr::Write);
        result = 1;
    }
    if (lines) XpmFree(lines);
    if (file != NoValue) CloseOutputFile(file, locClose);
    MemFreeP(indices);
    MemFreeP(keys);
    MemFreeP(table);
    MemFreeP(sorted);
    return result;
}

}  // namespace

bool X11ColorByName(const char *name, uint32_t &rgb)
{
    // The name as the table keeps it: lower case, without blanks.
    char key[64];
    size_t n = 0;
    for (const char *p = name; p && *p; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (n + 1 >= sizeof key) return false;
        key[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    key[n] = 0;
    const codec::X11Color *first = codec::X11Colors, *last = codec::X11Colors + codec::X11ColorCount;
    const codec::X11Color *it = std::lower_bound(
        first, last, key, [](const codec::X11Color &c, const char *k) { return std::strcmp(c.name, k) < 0; });
    if (it == last || std::strcmp(it->name, key) != 0) return false;
    rgb = it->rgb;
    return true;
}

int32_t ReadXpm(const std::string &name, XpmDesc *desc)
{
    return Monitored("imgcodec.ReadXpm", [&] {
        if (!desc) return int32_t{1};
        codec::Messages msgs;
        msgs.Clear();
        const int32_t rc = ReadXpm_(name, desc, msgs);
        codec::Deliver(msgs, rc != 0, locMessages);
        return rc;
    });
}

int32_t WriteXpm(const std::string &name, const XpmDesc *desc)
{
    return Monitored("imgcodec.WriteXpm", [&] {
        if (!desc || !desc->Pixels || desc->Width <= 0 || desc->Height <= 0) return int32_t{1};
        codec::Messages msgs;
        msgs.Clear();
        const int32_t rc = WriteXpm_(name, desc, msgs);
        codec::Deliver(msgs, rc != 0, locMessages);
        return rc;
    });
}

}  // namespace rix::platform
