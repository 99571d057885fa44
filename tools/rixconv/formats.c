/* The library's format tables as RixGetFormatRow lists them: the read table
 * decides what a file is when it is opened, the write table what is written
 * for an output name.  rixconv keeps no table of its own, so formats that the
 * library gains appear here by themselves. */
#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rixconv.h"

typedef struct FormatTable {
    RixFormatRow *rows;
    int count;
    int loaded;
} FormatTable;

static FormatTable tables[2];

static FormatTable *table(int side)
{
    FormatTable *t = &tables[side == SIDE_WRITE ? 1 : 0];
    if (!t->loaded) {
        int cap = 0;
        RixFormatRow row;
        t->loaded = 1;
        while (RixGetFormatRow(side, t->count, &row)) {
            if (t->count == cap) {
                cap = cap ? cap * 2 : 32;
                t->rows = xrealloc(t->rows, sizeof(RixFormatRow) * (size_t)cap);
            }
            t->rows[t->count++] = row;
        }
    }
    return t;
}

int format_count(int side)
{
    return table(side)->count;
}

const RixFormatRow *format_row(int side, int index)
{
    const FormatTable *t = table(side);
    return index >= 0 && index < t->count ? &t->rows[index] : NULL;
}

static const RixFormatRow *find_id(int side, int32_t id)
{
    int i;
    for (i = 0; i < format_count(side); ++i)
        if (format_row(side, i)->FileFmtID == id) return format_row(side, i);
    return NULL;
}

const RixFormatRow *format_write_row(int32_t id)
{
    return id == RIX_NOVALUE ? NULL : find_id(SIDE_WRITE, id);
}

int32_t write_flags(int32_t fmt)
{
    const RixFormatRow *row = format_write_row(fmt);
    return row ? row->Flags : 0;
}

const char *write_name(int32_t fmt)
{
    const RixFormatRow *row = format_write_row(fmt);
    return row ? row->ShortName : "?";
}

const char *format_kind(int32_t flags)
{
    return (flags & RIX_FF_SOUND)                             ? "sound"
           : (flags & RIX_FF_MOVIE) && (flags & RIX_FF_STILL) ? "still/movie"
           : (flags & RIX_FF_MOVIE)                           ? "movie"
                                                              : "still";
}

const char *format_holds(int32_t flags)
{
    return (flags & RIX_FF_VIDEO) && (flags & RIX_FF_AUDIO) ? "images, sound"
           : (flags & RIX_FF_AUDIO)                         ? "sound"
                                                            : "images";
}

/* ".bmp.dib" as "bmp dib". */
static void spaced_extensions(const char *ext, char *out, size_t size)
{
    size_t n = 0;
    for (; *ext && n + 1 < size; ++ext) {
        if (*ext == '.') {
            if (n > 0) out[n++] = ' ';
        } else {
            out[n++] = *ext;
        }
    }
    out[n] = '\0';
}

/* ------------------------------------------------------------ --formats */

typedef struct Columns {
    int name, full, ext;
} Columns;

static void measure(int side, Columns *c)
{
    int i;
    for (i = 0; i < format_count(side); ++i) {
        const RixFormatRow *r = format_row(side, i);
        char ext[sizeof r->Ext];
        int n;
        spaced_extensions(r->Ext, ext, sizeof ext);
        if ((n = (int)strlen(r->ShortName)) > c->name) c->name = n;
        if ((n = (int)strlen(r->FullName)) > c->full) c->full = n;
        if ((n = (int)strlen(ext)) > c->ext) c->ext = n;
    }
}

/* Prints one table; returns how many of its rows this build cannot use. */
static int print_table(int side, const Columns *c)
{
    int i, missing = 0;
    printf("  %-3s  %-*s %-*s %-*s %-12s %s\n", "ID", c->name, "NAME", c->full, "FORMAT", c->ext, "EXTENSIONS", "KIND",
           "HOLDS");
    for (i = 0; i < format_count(side); ++i) {
        const RixFormatRow *r = format_row(side, i);
        const int usable = side == SIDE_WRITE ? r->CanWrite != 0 : r->CanRead != 0;
        char ext[sizeof r->Ext];
        spaced_extensions(r->Ext, ext, sizeof ext);
        printf("  %3d  %-*s %-*s %-*s %-12s %s%s\n", (int)r->FileFmtID, c->name, r->ShortName, c->full, r->FullName,
               c->ext, ext, format_kind(r->Flags), format_holds(r->Flags), usable ? "" : "  *");
        if (!usable) ++missing;
    }
    return missing;
}

int run_formats(void)
{
    Columns c = {4, 6, 10};
    int missing_read, missing_write;
    measure(SIDE_READ, &c);
    measure(SIDE_WRITE, &c);
    if (format_count(SIDE_READ) == 0 || format_count(SIDE_WRITE) == 0) {
        RixErrorRec e;
        char message[ERROR_TEXT];
        last_error_text(&e, message);
        fprintf(stderr, "%s: the library lists no format tables: %s\n", prog, message);
        return EXIT_FAILED;
    }
    printf("Read table (the extension of an input tells its format):\n");
    missing_read = print_table(SIDE_READ, &c);
    printf("\nWrite table (the extension of the output selects its format):\n");
    missing_write = print_table(SIDE_WRITE, &c);
    printf("\nKIND: still = one image per file (a number in the name makes a sequence),\n"
           "movie = frames in one file, sound = sound only.\n");
    if (missing_read || missing_write)
        printf("*: this build of the library cannot %s this format yet.\n",
               missing_read && missing_write ? "read (read table) or write (write table)"
               : missing_read                ? "read"
                                             : "write");
    return fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
}

/* ------------------------------------------------------------- --codecs */

/* Short names that --codec accepts per output format, with the value the
 * format's codec setter takes.  Numbers are accepted for every format, the
 * descriptions the library gives (RixCodecsGetInfo) too, and for AVI the
 * four-character code of an installed compressor ("cvid"). */
enum { NEEDS_NOTHING, NEEDS_LZW, NEEDS_MPEG2 };
typedef struct CodecName {
    int32_t fmt;
    const char *name;
    int32_t value;
    int needs;
} CodecName;

/* Full frames in AVI: the code "DIB ", first character in the lowest byte. */
#define FOURCC_DIB 0x20424944

static const CodecName codec_names[] = {
    {RIX_FMT_TGA, "none", 0, NEEDS_NOTHING},
    {RIX_FMT_TGA, "rle", 1, NEEDS_NOTHING},
    {RIX_FMT_SGI, "none", 0, NEEDS_NOTHING},
    {RIX_FMT_SGI, "rle", 1, NEEDS_NOTHING},
    {RIX_FMT_RAS, "none", 0, NEEDS_NOTHING},
    {RIX_FMT_RAS, "rle", 1, NEEDS_NOTHING},
    {RIX_FMT_PNM, "binary", 0, NEEDS_NOTHING},
    {RIX_FMT_PNM, "ascii", 1, NEEDS_NOTHING},
    {RIX_FMT_VOZ, "best", 0, NEEDS_NOTHING},
    {RIX_FMT_VOZ, "fast", 1, NEEDS_NOTHING},
    {RIX_FMT_TIFF, "none", 1, NEEDS_NOTHING},
    {RIX_FMT_TIFF, "jpeg", 7, NEEDS_NOTHING},
    {RIX_FMT_TIFF, "packbits", 32773, NEEDS_NOTHING},
    {RIX_FMT_TIFF, "deflate", 32946, NEEDS_NOTHING},
    {RIX_FMT_TIFF, "lzw", 5, NEEDS_LZW},
    {RIX_FMT_MPEG, "mpeg1", 1, NEEDS_NOTHING},
    {RIX_FMT_MPEG, "mpeg2", 2, NEEDS_MPEG2},
    {RIX_FMT_AVI, "none", FOURCC_DIB, NEEDS_NOTHING},
};

int32_t format_by_name(const char *text)
{
    char probe[64];
    int32_t id;
    int i;
    if (parse_int(text, 1, 99, &id) == 0) return format_write_row(id) ? id : RIX_NOVALUE;
    if (strlen(text) + 3 > sizeof probe || !*text) return RIX_NOVALUE;
    snprintf(probe, sizeof probe, "x%s%s", text[0] == '.' ? "" : ".", text);
    id = RixGetFileFmtID(probe);
    if (id != RIX_NOVALUE) return id;
    for (i = 0; i < format_count(SIDE_WRITE); ++i)
        if (!strcasecmp(format_row(SIDE_WRITE, i)->ShortName, text)) return format_row(SIDE_WRITE, i)->FileFmtID;
    return RIX_NOVALUE;
}

/* The module switch a codec value needs before it can be written. */
static void enable_for(int32_t fmt, int32_t value)
{
    if (fmt == RIX_FMT_TIFF && value == 5) RixEnableLZW();
    if (fmt == RIX_FMT_MPEG && value == 2) RixEnableMPEG2();
}

static void fourcc_text(int32_t code, char out[5])
{
    int i;
    for (i = 0; i < 4; ++i) {
        const unsigned char c = (unsigned char)((uint32_t)code >> (8 * i));
        out[i] = c >= 0x20 && c < 0x7F ? (char)c : '?';
    }
    out[4] = 0;
}

/* The name --codec knows a codec by: the table's short name, the code of an
 * AVI compressor, the range of a level (PNG), else "-" (the format's one
 * codec, not chosen). */
static void codec_short_name(int32_t fmt, const RixCodecInfo *ci, char *out, size_t n)
{
    int i;
    for (i = 0; i < COUNT_OF(codec_names); ++i)
        if (codec_names[i].fmt == fmt && codec_names[i].value == ci->codec) {
            snprintf(out, n, "%s", codec_names[i].name);
            return;
        }
    if (fmt == RIX_FMT_AVI) {
        char code[5];
        fourcc_text(ci->codec, code);
        snprintf(out, n, "%s", code);
    } else if (ci->codecMax > ci->codecMin) {
        snprintf(out, n, "%d-%d", (int)ci->codecMin, (int)ci->codecMax);
    } else {
        snprintf(out, n, "-");
    }
}

static int fetch_codec(int32_t fmt, int32_t index, RixCodecInfo *ci)
{
    char message[ERROR_TEXT];
    RixErrorRec e;
    if (RixCodecsGetInfo(index, ci, fmt) == RIX_ST_OK) return 0;
    last_error_text(&e, message);
    fprintf(stderr, "%s: codec %d of %s: %s\n", prog, (int)index, write_name(fmt), message);
    return -1;
}

static void json_range(FILE *f, const char *key, RixBool used, int32_t def, int32_t lo, int32_t hi, int last)
{
    fprintf(f, "      \"%s\": ", key);
    if (used)
        fprintf(f, "{\"default\": %d, \"min\": %d, \"max\": %d}", (int)def, (int)lo, (int)hi);
    else
        fputs("null", f);
    fputs(last ? "\n" : ",\n", f);
}

static void text_range(char *out, size_t n, const char *what, RixBool used, int32_t def, int32_t lo, int32_t hi)
{
    size_t len = strlen(out);
    if (!used || len + 1 >= n) return;
    if (hi == INT32_MAX)
        snprintf(out + len, n - len, "%s%s %d or more (default %d)", len ? ", " : "", what, (int)lo, (int)def);
    else
        snprintf(out + len, n - len, "%s%s %d-%d (default %d)", len ? ", " : "", what, (int)lo, (int)hi, (int)def);
}

int run_codecs(const Options *o)
{
    const int32_t fmt = format_by_name(o->codecs_format);
    const RixFormatRow *row;
    /* A frame format when both sides are given. */
    const int framed = o->width > 0 && o->height > 0;
    const int32_t w = framed ? o->width : 0, h = framed ? o->height : 0, bpp = framed ? (o->bpp ? o->bpp : 24) : 0;
    int32_t n, i;
    RixErrorRec e;
    char message[ERROR_TEXT];
    if (fmt == RIX_NOVALUE) return usage_error("'%s' names no writable format (see --formats)", o->codecs_format);
    row = format_write_row(fmt);
    /* Every codec the library has: rixconv turns the switches on itself
     * when --codec names LZW or MPEG-2. */
    RixEnableLZW();
    RixEnableMPEG2();
    n = RixCodecsInit(fmt, w, h, bpp);
    RixGetLastError(&e);
    if (e.Status != RIX_ST_OK) {
        last_error_text(&e, message);
        fprintf(stderr, "%s: the codecs of %s: %s\n", prog, write_name(fmt), message);
        return EXIT_FAILED;
    }
    if (o->json) {
        printf("{\n  \"format_id\": %d,\n  \"format_name\": ", (int)fmt);
        json_string(stdout, row->ShortName);
        printf(",\n  \"format_long_name\": ");
        json_string(stdout, row->FullName);
        if (framed)
            printf(",\n  \"frame_format\": {\"width\": %d, \"height\": %d, \"bits_per_pixel\": %d}", (int)w, (int)h,
                   (int)bpp);
        else
            printf(",\n  \"frame_format\": null");
        printf(",\n  \"codecs\": [");
    } else if (n == 0) {
        printf("%s has no codecs to choose from.\n", row->FullName);
    } else {
        printf("%s: %d codec%s", row->FullName, (int)n, n == 1 ? "" : "s");
        if (framed) printf(" (for %dx%d at %d bits)", (int)w, (int)h, (int)bpp);
        printf("\n  %-9s %-11s %-46s %s\n", "NAME", "CODE", "DESCRIPTION", "SETTINGS");
    }
    for (i = 1; i <= n; ++i) {
        RixCodecInfo ci;
        char name[32], settings[200] = "";
        if (fetch_codec(fmt, i, &ci) != 0) return EXIT_FAILED;
        codec_short_name(fmt, &ci, name, sizeof name);
        if (o->json) {
            printf("%s\n    {\n      \"index\": %d,\n      \"name\": ", i > 1 ? "," : "", (int)i);
            json_string(stdout, name);
            printf(",\n      \"codec\": %d,\n      \"description\": ", (int)ci.codec);
            json_string(stdout, ci.name);
            printf(",\n      \"chosen_by_host\": %s,\n", ci.flag || fmt == RIX_FMT_AVI ? "true" : "false");
            /* Only a frame format asked for can be refused. */
            printf("      \"usable\": %s,\n", fmt == RIX_FMT_AVI && framed && !ci.flag ? "false" : "true");
            if (ci.codecMax > ci.codecMin)
                printf("      \"level\": {\"min\": %d, \"max\": %d},\n", (int)ci.codecMin, (int)ci.codecMax);
            else
                printf("      \"level\": null,\n");
            json_range(stdout, "quality", ci.qualityUsed, ci.qualityDefault, ci.qualityMin, ci.qualityMax, 0);
            json_range(stdout, "data_rate", ci.dataRateUsed, ci.dataRateDefault, ci.dataRateMin, ci.dataRateMax, 0);
            json_range(stdout, "key_frames", ci.keyFrameUsed, ci.keyFrameDefault, ci.keyFrameMin, ci.keyFrameMax, 1);
            printf("    }");
            continue;
        }
        if (ci.codecMax > ci.codecMin)
            snprintf(settings, sizeof settings, "level %d-%d", (int)ci.codecMin, (int)ci.codecMax);
        text_range(settings, sizeof settings, "quality", ci.qualityUsed, ci.qualityDefault, ci.qualityMin,
                   ci.qualityMax);
        text_range(settings, sizeof settings, "data rate", ci.dataRateUsed, ci.dataRateDefault, ci.dataRateMin,
                   ci.dataRateMax);
        text_range(settings, sizeof settings, "key frames", ci.keyFrameUsed, ci.keyFrameDefault, ci.keyFrameMin,
                   ci.keyFrameMax);
        if (fmt == RIX_FMT_AVI && framed && !ci.flag) {
            const size_t len = strlen(settings);
            snprintf(settings + len, sizeof settings - len, "%snot for this frame format", len ? "; " : "");
        }
        if (*settings)
            printf("  %-9s %-11d %-46s %s\n", name, (int)ci.codec, ci.name, settings);
        else
            printf("  %-9s %-11d %s\n", name, (int)ci.codec, ci.name);
    }
    if (o->json) printf("%s]\n}\n", n ? "\n  " : "");
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: -: cannot write to standard output: %s\n", prog, strerror(errno));
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

/* Codes of AVI compressors compare without regard to case ("CVID"). */
static int same_fourcc(int32_t a, int32_t b)
{
    int i;
    for (i = 0; i < 4; ++i) {
        const int ca = toupper((unsigned char)((uint32_t)a >> (8 * i)));
        const int cb = toupper((unsigned char)((uint32_t)b >> (8 * i)));
        if (ca != cb) return 0;
    }
    return 1;
}

int codec_value(const char *text, int32_t fmt, int32_t *value)
{
    int i;
    int32_t n, k;
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 0);
    if (!errno && end != text && !*end && v >= INT32_MIN && v <= INT32_MAX) {
        *value = (int32_t)v;
        enable_for(fmt, *value);
        return 0;
    }
    for (i = 0; i < COUNT_OF(codec_names); ++i) {
        if (codec_names[i].fmt == fmt && !strcasecmp(codec_names[i].name, text)) {
            if (codec_names[i].needs == NEEDS_LZW) RixEnableLZW();
            if (codec_names[i].needs == NEEDS_MPEG2) RixEnableMPEG2();
            *value = codec_names[i].value;
            return 0;
        }
    }
    /* The library's list: descriptions, and the codes of AVI compressors. */
    n = RixCodecsInit(fmt, 0, 0, 0);
    for (k = 1; k <= n; ++k) {
        RixCodecInfo ci;
        if (RixCodecsGetInfo(k, &ci, fmt) != RIX_ST_OK) break;
        if (!strcasecmp(ci.name, text) ||
            (fmt == RIX_FMT_AVI && strlen(text) == 4 && same_fourcc(ci.codec, RixMakeFourCC(text)))) {
            *value = ci.codec;
            return 0;
        }
    }
    return -1;
}
