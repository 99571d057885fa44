/* The library's format tables as RixGetFormatRow lists them: the read table
 * decides what a file is when it is opened, the write table what is written
 * for an output name.  rixconv keeps no table of its own, so formats that the
 * library gains appear here by themselves. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rixconv.h"

/* Loads the library's read and write format rows into two cached arrays on first use and answers
   lookups from them by index, ID or name. Each query passes through table(), so callers need no
   set-up call, and a row pointer handed out stays valid because an array is not changed once its
   loading loop ends. The --formats listing measures both tables before it prints either. The codec
   half pairs names with setter values: run_codecs lists them for one format, and codec_value turns
   the user's text into a number. */
typedef struct FormatTable {
    RixFormatRow *rows;
    int count;
    int loaded;
} FormatTable;

/* Slot 0 holds the read table and slot 1 the write table. Static storage starts them zeroed, which
   the loader relies on: no rows, count 0, not loaded. */
static FormatTable tables[2];

static FormatTable *table(int side)
{
    FormatTable *t = &tables[side == SIDE_WRITE ? 1 : 0];
    if (!t->loaded) {
        int cap = 0;
        RixFormatRow row;
        /* Set before the loop, so a table that turns out empty stays at count 0 and the library is
           not asked again on later calls. */
        t->loaded = 1;
        /* The count doubles as the index of the next row to ask for; the first refusal ends the
           table. */
        while (RixGetFormatRow(side, t->count, &row)) {
            if (t->count == cap) {
                /* Capacity goes 0, 32, 64 and so on, so 40 rows take two allocations. */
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
    /* An index outside the table gives NULL rather than a stray pointer. */
    return index >= 0 && index < t->count ? &t->rows[index] : NULL;
}

/* A linear search; should an ID occur twice, the first row wins. */
static const RixFormatRow *find_id(int side, int32_t id)
{
    int i;
    for (i = 0; i < format_count(side); ++i)
        if (format_row(side, i)->FileFmtID == id) return format_row(side, i);
    return NULL;
}

const RixFormatRow *format_write_row(int32_t id)
{
    /* RIX_NOVALUE means no format was found, so it is turned away before the search and cannot
       match a row. */
    return id == RIX_NOVALUE ? NULL : find_id(SIDE_WRITE, id);
}

/* An ID without a write row yields 0, which format_kind then words as "still" and format_holds as
   "images". */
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
    /* The order of the tests matters: sound wins over the other flags, and the combined movie and
       still case must come before movie alone. */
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
    /* The n + 1 < size test keeps one byte free for the terminator, so long input is cut short
       instead of overrunning out. */
    for (; *ext && n + 1 < size; ++ext) {
        if (*ext == '.') {
            /* A dot becomes a separator only once something has been written, which drops the
               leading dot. */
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

/* Only ever widens c, so running it over both tables gives widths that fit the longer entries of
   either. */
static void measure(int side, Columns *c)
{
    int i;
    for (i = 0; i < format_count(side); ++i) {
        const RixFormatRow *r = format_row(side, i);
        /* Each input character yields at most one output character, so a buffer of the field's own
           size is enough. */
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
    /* The starting widths are the lengths of the headings NAME, FORMAT and EXTENSIONS, so a column
       is never narrower than its title. */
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
    /* Output is buffered, so a failed write, such as to a full disk, may only show up at this
       flush. */
    return fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
}

/* ------------------------------------------------------------- --codecs */

/* Names that --codec accepts per output format, with the value the format's
 * codec setter takes.  Numbers are accepted for every format, and for AVI any
 * four-character code of a compressor ("cvid").  The library does not answer
 * codec queries yet; when it does, these names come from RixCodecsGetInfo. */
enum { NEEDS_NOTHING, NEEDS_LZW, NEEDS_MPEG2 };
typedef struct CodecName {
    int32_t fmt;
    const char *name;
    int32_t value;
    /* Tells codec_value which library feature to switch on when this name is chosen. */
    int needs;
} CodecName;

/* Names repeat across formats with different values ("none" is 0 for TGA but 1 for TIFF), so a
   lookup must match the format as well as the name. */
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
    /* Full frames: the code "DIB ", first character in the lowest byte. */
    {RIX_FMT_AVI, "none", 0x20424944, NEEDS_NOTHING},
};

/* Tries a numeric ID, then an extension, then a short name from the write table, and returns
   RIX_NOVALUE if all three fail. */
int32_t format_by_name(const char *text)
{
    char probe[64];
    int32_t id;
    int i;
    /* Text that parses as 1 to 99 is settled here: an ID without a write row fails at once and is
       not retried as a name. */
    if (parse_int(text, 1, 99, &id) == 0) return format_write_row(id) ? id : RIX_NOVALUE;
    /* The 3 covers the "x", a possible added dot and the terminator, so 61 characters is the
       longest text that fits. */
    if (strlen(text) + 3 > sizeof probe || !*text) return RIX_NOVALUE;
    /* Builds a made-up file name so the library's own extension lookup can be used: "bmp" and
       ".bmp" both become "x.bmp". */
    snprintf(probe, sizeof probe, "x%s%s", text[0] == '.' ? "" : ".", text);
    id = RixGetFileFmtID(probe);
    if (id != RIX_NOVALUE) return id;
    for (i = 0; i < format_count(SIDE_WRITE); ++i)
        if (!strcasecmp(format_row(SIDE_WRITE, i)->ShortName, text)) return format_row(SIDE_WRITE, i)->FileFmtID;
    return RIX_NOVALUE;
}

int run_codecs(const Options *o)
{
    const int32_t fmt = format_by_name(o->codecs_format);
    int i, any = 0;
    if (fmt == RIX_NOVALUE) return usage_error("'%s' names no writable format (see --formats)", o->codecs_format);
    for (i = 0; i < COUNT_OF(codec_names); ++i) {
        if (codec_names[i].fmt != fmt) continue;
        if (!any) printf("--codec names rixconv knows for %s:\n", write_name(fmt));
        printf("  %-10s %d\n", codec_names[i].name, (int)codec_names[i].value);
        any = 1;
    }
    /* Flushed first so that the list appears ahead of the message on stderr when both go to the
       same place. */
    fflush(stdout);
    fprintf(stderr, "%s: codec queries are not available yet in this version of the library\n", prog);
    return EXIT_UNAVAILABLE;
}

/* Returns 0 with *value set, or -1 with *value untouched. Numbers are tried first, then the names
   of fmt, then an AVI four-character code. */
int codec_value(const char *text, int32_t fmt, int32_t *value)
{
    int i;
    char *end;
    long v;
    /* strtol sets errno on overflow but does not clear it on success, so an old error would
       otherwise reject a good number. */
    errno = 0;
    /* Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8. */
    v = strtol(text, &end, 0);
    /* The whole text must be a number, so "1x" goes on to the names; for AVI, "1234" is taken as a
       number and not as a code. */
    if (!errno && end != text && !*end && v >= INT32_MIN && v <= INT32_MAX) {
        *value = (int32_t)v;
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
    /* Comes after the name table so that "none", also four letters, keeps its listed value. "cvid"
       packs to 0x64697663; case is kept here, unlike in the name search. */
    if (fmt == RIX_FMT_AVI && strlen(text) == 4) {
        /* A four-character code, first character in the lowest byte. */
        const unsigned char *c = (const unsigned char *)text;
        *value = (int32_t)((uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24);
        return 0;
    }
    return -1;
}
