/*
 * rixconv - the command-line front end of the RIX media conversion library.
 *
 *   rixconv [options] INPUT... -o OUTPUT
 *   rixconv --info [--json] [--sequence] FILE...
 *   rixconv --formats
 *   rixconv --codecs FORMAT
 *
 * Everything is done through the public C interface of rix.h, exactly as any
 * host program could: the inputs are expanded by the library's file lists,
 * every input file becomes one source block handed out by the source
 * callbacks, and RixConvert does the conversion.  rixconv itself only plans
 * the blocks, shows progress and turns the status into an exit code.
 *
 * Exit codes: 0 success, 1 unusable output, 2 aborted, 3 any other failure,
 * 64 usage error, 66 unreadable input, 69 codec queries unavailable,
 * 130 interrupted by Ctrl-C (SIGINT; SIGTERM gives 143).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "rix.h"

#define RIXCONV_VERSION "2.4.2"

enum {
    EXIT_DONE = 0,
    EXIT_BAD_OUTPUT = 1,
    EXIT_ABORTED = 2,
    EXIT_FAILED = 3,
    EXIT_USAGE = 64,       /* EX_USAGE */
    EXIT_NO_INPUT = 66,    /* EX_NOINPUT */
    EXIT_UNAVAILABLE = 69, /* EX_UNAVAILABLE */
    EXIT_SIGNAL = 128
};

/* The library keeps names of at most this many characters in its records. */
#define RIX_NAME_MAX 255
/* RixMakeErrorStr and RixMakeTimeStr need buffers at least this large. */
#define ERROR_TEXT 1100
#define TIME_TEXT  32
/* Silence that the conversion run makes before any sound has been written is
 * 8000 Hz; afterwards it takes the output's format. */
#define SILENCE_FIRST_RATE 8000

static const char *prog = "rixconv";

#if defined(__GNUC__)
#  define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#  define PRINTF_LIKE(f, a)
#endif

/* ================================================================ formats */

/* The format tables of the library: the read table decides what a file is
 * when it is opened, the write table what is written for an output name.  The
 * library has no export that lists them, so they are kept here once;
 * --formats checks them against the library (RixGetFileFmtID for the write
 * extensions, extension-only file lists for the read ones), so that a
 * disagreement shows. */
typedef struct FormatRow {
    int32_t id;
    int32_t flags;     /* RIX_FF_* */
    const char *ext;   /* extensions with their dots, concatenated */
    const char *brief; /* short name */
    const char *full;  /* display name */
} FormatRow;

/* The JPEG row of the library also lists ".J", which never matches a name
 * (extensions are compared in lower case), so it is left out here. */
static const FormatRow read_table[] = {
    {RIX_FMT_VOZ, 26, ".voz", "VOZ", "VOZ, High quality Audio Video"},
    {RIX_FMT_GIF, 11, ".gif.giff", "GIF", "GIF, Graphics Interchange Format"},
    {RIX_FMT_BMP, 9, ".bmp.dib.rle", "BMP", "BMP/DIB, Windows Device Independent Bitmap"},
    {RIX_FMT_FLIC, 10, ".flc.fli", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {RIX_FMT_RAS, 9, ".ras.sun.im1", "RGB", "RAS, Sun Raster Image"},
    {RIX_FMT_SGI, 9, ".rgb.rgba.bw.sgi", "SGI", "RGB, Silicon Graphics Image"},
    {RIX_FMT_PNM, 9, ".pnm.ppm.pgm", "PNM", "PNM, Portable Image"},
    {RIX_FMT_PCX, 9, ".pcx", "PCX", "PCX, Zsoft Paintbrush"},
    {RIX_FMT_PNG, 9, ".png", "PNG", "PNG, Portable Network Graphics"},
    {RIX_FMT_AVI, 26, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
    {RIX_FMT_WAV, 20, ".wav", "WAV", "WAV, Windows Wave Sound"},
    {RIX_FMT_JPEG, 9, ".jpg.jpeg.jif.jfif.jpe", "JPEG", "JPEG, Joint Photographic Experts Group"},
    {RIX_FMT_TIFF, 9, ".tif.tiff", "TIFF", "TIFF, Tagged Image File Format"},
    {RIX_FMT_MPEG, 26, ".mpg.mpeg.m1v.m2v.mpe", "MPEG", "MPEG, Moving Pictures Experts Group"},
    {RIX_FMT_TGA, 9, ".tga", "TGA", "TGA, Truevision Targa"},
    {RIX_FMT_BAYER, 9, ".bay", "BAY", "BAY, Bayer Image"},
    {RIX_FMT_XPM, 9, ".xpm", "XPM", "XPM, X PixMap"},
    {RIX_FMT_MPEG, 20, ".mp3.mpa.mp2", "MPA", "MP3/MPA, MPEG Audio Layer I/II/III"},
    {RIX_FMT_OGG, 20, ".ogg", "OGG", "OGG, Ogg Vorbis Audio"},
};

static const FormatRow write_table[] = {
    {RIX_FMT_AVI, 26, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
    {RIX_FMT_BMP, 9, ".bmp.dib", "BMP", "BMP/DIB, Windows Device Independent Bitmap"},
    {RIX_FMT_FLIC, 10, ".flc.fli", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {RIX_FMT_VOZ, 26, ".voz", "VOZ", "VOZ, High quality Audio Video"},
    {RIX_FMT_JPEG, 9, ".jpg.jpeg", "JPEG", "JPEG, Joint Photographic Experts Group"},
    {RIX_FMT_PCX, 9, ".pcx", "PCX", "PCX, Zsoft Paintbrush"},
    {RIX_FMT_PNG, 9, ".png", "PNG", "PNG, Portable Network Graphics"},
    {RIX_FMT_TGA, 9, ".tga", "TGA", "TGA, Truevision Targa"},
    {RIX_FMT_MPEG, 26, ".mpg.mpeg.m1v.m2v", "MPEG", "MPEG, Moving Pictures Experts Group"},
    {RIX_FMT_WAV, 20, ".wav", "WAV", "WAV, Windows Wave Sound"},
    {RIX_FMT_SGI, 9, ".rgb.sgi", "SGI", "RGB, Silicon Graphics Image"},
    {RIX_FMT_RAS, 9, ".ras.sun.im1", "RGB", "RAS, Sun Raster Image"},
    {RIX_FMT_PNM, 9, ".ppm.pnm", "PPM", "PPM, Portable PixelMap"},
    {RIX_FMT_TIFF, 9, ".tif.tiff", "TIFF", "TIFF, Tagged Image File Format"},
    {RIX_FMT_XPM, 9, ".xpm", "XPM", "XPM, X PixMap"},
    {RIX_FMT_MP2, 20, ".mp2", "MPA", "MP2, MPEG Audio Layer II"},
    {RIX_FMT_OGG, 20, ".ogg", "OGG", "OGG, Ogg Vorbis Audio"},
};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* Names that --codec accepts per output format, with the value the format's
 * codec setter takes.  Numbers are accepted for every format, and for AVI any
 * four-character code of a compressor ("cvid"). */
enum { NEEDS_NOTHING, NEEDS_LZW, NEEDS_MPEG2 };
typedef struct CodecName {
    int32_t fmt;
    const char *name;
    int32_t value;
    int needs;
} CodecName;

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
};

static const FormatRow *find_row(const FormatRow *table, int n, int32_t id)
{
    int i;
    for (i = 0; i < n; ++i)
        if (table[i].id == id) return &table[i];
    return NULL;
}

static int32_t write_flags(int32_t fmt)
{
    const FormatRow *row = fmt == RIX_NOVALUE ? NULL : find_row(write_table, COUNT_OF(write_table), fmt);
    return row ? row->flags : 0;
}

static const char *write_name(int32_t fmt)
{
    const FormatRow *row = fmt == RIX_NOVALUE ? NULL : find_row(write_table, COUNT_OF(write_table), fmt);
    return row ? row->brief : "?";
}

/* "still", "movie" or "sound", and what the format holds. */
static const char *format_kind(int32_t flags)
{
    return (flags & RIX_FF_SOUND)                             ? "sound"
           : (flags & RIX_FF_MOVIE) && (flags & RIX_FF_STILL) ? "still/movie"
           : (flags & RIX_FF_MOVIE)                           ? "movie"
                                                              : "still";
}

static const char *format_holds(int32_t flags)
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

/* ============================================================ utilities */

static void *xmalloc(size_t n)
{
    void *p = malloc(n ? n : 1);
    if (!p) {
        fprintf(stderr, "%s: out of memory\n", prog);
        exit(EXIT_FAILED);
    }
    return p;
}

static void *xrealloc(void *p, size_t n)
{
    void *q = realloc(p, n ? n : 1);
    if (!q) {
        fprintf(stderr, "%s: out of memory\n", prog);
        exit(EXIT_FAILED);
    }
    return q;
}

static char *xstrdup(const char *s)
{
    const size_t n = strlen(s) + 1;
    char *p = xmalloc(n);
    memcpy(p, s, n);
    return p;
}

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The message of a status record, in the library's words. */
static void status_text(int32_t status, char *buffer)
{
    RixErrorRec e;
    e.Status = status;
    e.Category = 0;
    e.Detail = 0;
    RixMakeErrorStr(&e, buffer);
}

static void last_error_text(RixErrorRec *e, char *buffer)
{
    RixGetLastError(e);
    RixMakeErrorStr(e, buffer);
    if (!buffer[0]) snprintf(buffer, ERROR_TEXT, "status %d", (int)e->Status);
}

static int is_pattern(const char *s)
{
    return strpbrk(s, "*?;") != NULL;
}

static int parse_int(const char *text, long lo, long hi, int32_t *out)
{
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return -1;
    *out = (int32_t)v;
    return 0;
}

static int parse_size(const char *text, int32_t *w, int32_t *h)
{
    char *end;
    long a, b;
    errno = 0;
    a = strtol(text, &end, 10);
    if (errno || end == text || (*end != 'x' && *end != 'X')) return -1;
    text = end + 1;
    b = strtol(text, &end, 10);
    if (errno || end == text || *end) return -1;
    /* The library clamps sizes to 4..4096; outside that range is a mistake. */
    if (a < 4 || a > 4096 || b < 4 || b > 4096) return -1;
    *w = (int32_t)a;
    *h = (int32_t)b;
    return 0;
}

/* A positive rate, also as a fraction such as 30000/1001. */
static int parse_rate(const char *text, double *out)
{
    char *end;
    double v, d = 1.0;
    errno = 0;
    v = strtod(text, &end);
    if (errno || end == text) return -1;
    if (*end == '/') {
        const char *s = end + 1;
        d = strtod(s, &end);
        if (errno || end == s || !(d > 0)) return -1;
    }
    if (*end || !(v > 0) || !isfinite(v / d) || v / d > 1000.0) return -1;
    *out = v / d;
    return 0;
}

/* A position or length: frames (sample frames for sound) or, with an "s"
 * suffix, seconds. */
typedef struct Range {
    int set;
    int seconds;
    double value;
} Range;

static int parse_range(const char *text, Range *r)
{
    char *end;
    double v;
    errno = 0;
    v = strtod(text, &end);
    if (errno || end == text || !(v >= 0) || !isfinite(v)) return -1;
    if (*end == 's' && end[1] == '\0') {
        r->seconds = 1;
    } else if (*end == '\0') {
        if (v != floor(v) || v > 2147483647.0) return -1;
        r->seconds = 0;
    } else {
        return -1;
    }
    r->set = 1;
    r->value = v;
    return 0;
}

/* ============================================================= options */

enum Mode { MODE_CONVERT, MODE_INFO, MODE_FORMATS, MODE_CODECS, MODE_HELP, MODE_VERSION };

typedef struct Options {
    enum Mode mode;
    const char **inputs;
    int ninputs;
    const char **audio;
    int naudio;
    const char *output;
    const char *audio_out;
    const char *codecs_format;
    int32_t width, height; /* 0: the largest input frame */
    int32_t bpp;           /* 0: the deepest input, 8 to 24 */
    int32_t dither;        /* -1: the library's default (none) */
    double fps;            /* 0: the highest input rate, else 30 */
    int keep_duration, compatible;
    int32_t arate, achannels, abits; /* 0: from the sound sources */
    const char *codec, *quality, *data_rate, *key_frames;
    Range start, length;
    int reverse, sequence;
    const char *log;
    int log_extra;
    int json;
    int progress; /* 1: forced on */
    int quiet;
} Options;

static void usage_line(FILE *to)
{
    fprintf(to,
            "usage: %s [options] INPUT... -o OUTPUT\n"
            "       %s --info [--json] [--sequence] FILE...\n"
            "       %s --formats | --codecs FORMAT | --help\n",
            prog, prog, prog);
}

static const char *const help_text[] = {
    "",
    "Converts images, numbered image sequences, movies and sound with the RIX",
    "library.  Each INPUT is a file, a quoted wildcard pattern (\"shots/*.bmp\",",
    "several joined by ';'), or with --sequence the first file of a numbered",
    "sequence; every file becomes one source block, in the order given (the",
    "files of a pattern sorted by name).  The extension of OUTPUT selects the",
    "format (see --formats).  A still-image OUTPUT with a number in its name",
    "(out0001.bmp) becomes a numbered sequence out0001.bmp, out0002.bmp, ...",
    "",
    "Output pictures:",
    "  -o, --output FILE       the output file (required)",
    "          rixconv clip.avi -o frames0001.bmp",
    "  -s, --size WxH          frame size, 4 to 4096 each (default: the largest",
    "                          input frame)",
    "          rixconv in.bmp -s 640x480 -o out.bmp",
    "      --bpp 8|15|16|24|32 colour depth (default: the deepest input, at most",
    "                          24); 8 builds one palette for all frames first",
    "          rixconv 'f*.bmp' --bpp 8 -o pal0001.bmp",
    "      --dither none|lite|heavy",
    "                          dithering when reducing to 8 bits (default none)",
    "          rixconv 'f*.bmp' --bpp 8 --dither heavy -o d0001.bmp",
    "      --fps RATE          output frames per second, also as N/D (default:",
    "                          the highest input rate, else 30)",
    "          rixconv clip.avi --fps 30000/1001 -o out.avi",
    "      --keep-duration     repeat or drop frames so that every input keeps",
    "                          its duration at the output rate",
    "          rixconv clip15.avi --fps 30 --keep-duration -o out.avi",
    "      --compatible        enlarge frame sizes to multiples of 16",
    "          rixconv in.bmp -s 100x100 --compatible -o out.bmp",
    "",
    "Sound:",
    "      --audio FILE        a sound source (repeatable, patterns allowed); the",
    "                          sound track is these files instead of the inputs'",
    "                          own sound",
    "          rixconv 'f*.bmp' --audio tone.wav -o out.avi",
    "      --audio-out FILE    write the sound to its own file; inputs without",
    "                          sound give silence of their duration",
    "          rixconv 'f*.bmp' --audio tone.wav --audio-out t.wav -o f0001.bmp",
    "      --audio-format RATE:CHANNELS:BITS",
    "                          output sound format, channels 1 or 2, bits 8 or 16",
    "                          (default: the richest sound source)",
    "          rixconv tone.wav --audio-format 22050:1:8 -o small.wav",
    "",
    "Codec settings (handed to the output format's setters; formats that do",
    "not use a value ignore it):",
    "      --codec NAME|NUMBER TGA, SGI, RAS: none, rle; PNM: binary, ascii;",
    "                          VOZ: best, fast; TIFF: none, jpeg, packbits,",
    "                          deflate, lzw; MPEG: mpeg1, mpeg2; PNG: level 0-9;",
    "                          AVI: a four-character code",
    "          rixconv in.bmp --codec rle -o out.tga",
    "      --quality N         JPEG and AVI quality, 0 to 100",
    "          rixconv in.bmp --quality 90 -o out.jpg",
    "      --data-rate N       MPEG and AVI data rate",
    "          rixconv 'f*.bmp' --data-rate 1150 -o out.mpg",
    "      --key-frames N      VOZ and AVI key-frame distance",
    "          rixconv 'f*.bmp' --key-frames 25 -o out.voz",
    "",
    "Choosing frames (over all inputs as one timeline: frames of images, sample",
    "frames of sound when only sound is written):",
    "      --start N|Ss        skip the first N frames or S seconds",
    "          rixconv 'f*.bmp' --start 1.5s -o out0001.bmp",
    "      --length N|Ss       convert N frames or S seconds",
    "          rixconv tone.wav --start 0.5s --length 1s -o cut.wav",
    "      --reverse           play the pictures backwards: last input first, each",
    "                          from its last frame (sound keeps its order)",
    "          rixconv 'f*.bmp' --reverse -o back0001.bmp",
    "      --sequence          a numbered INPUT (frame0001.bmp) stands for the whole",
    "                          numbered sequence; each member is one block",
    "          rixconv --sequence frame0001.bmp -o out0001.bmp",
    "",
    "Information:",
    "      --info FILE...      what the library reads of each file, as aligned text",
    "          rixconv --info out0001.bmp tone.wav",
    "      --json              with --info: one JSON object per file and line",
    "          rixconv --info --json --sequence out0001.bmp",
    "      --formats           the read and write tables with extensions and what",
    "                          each format holds",
    "          rixconv --formats",
    "      --codecs FORMAT     the codecs of an output format (a name, extension or",
    "                          number); the library does not answer codec queries",
    "                          yet, so this exits with 69",
    "          rixconv --codecs tga",
    "",
    "Progress and diagnostics:",
    "      --progress          show the progress line even when standard error is",
    "                          not a terminal",
    "          rixconv 'f*.bmp' --progress -o o0001.bmp 2>log",
    "      --quiet             no progress line and no warnings",
    "          rixconv --quiet 'f*.bmp' -o out0001.bmp",
    "      --log FILE          write the library's trace log to FILE",
    "      --log-extra         with --log: add the argument line of every call",
    "          rixconv in.bmp --log trace.txt --log-extra -o out.bmp",
    "  -h, --help              this text;  --version  the version",
    "          rixconv --help",
    "",
    "Ctrl-C stops the conversion and keeps what was written (exit 130); a second",
    "Ctrl-C ends rixconv at once.",
    "Exit codes: 0 done, 1 unusable output, 2 aborted, 3 other failure, 64 usage",
    "error, 66 unreadable input, 69 not available, 130 interrupted.",
};

static void help(void)
{
    int i;
    usage_line(stdout);
    for (i = 0; i < COUNT_OF(help_text); ++i) puts(help_text[i]);
}

static int usage_error(const char *fmt, ...) PRINTF_LIKE(1, 2);
static int usage_error(const char *fmt, ...)
{
    va_list ap;
    fprintf(stderr, "%s: ", prog);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    usage_line(stderr);
    fprintf(stderr, "Try '%s --help' for every option.\n", prog);
    return EXIT_USAGE;
}

/* Long options that take a value. */
static const char *const valued[] = {
    "--output", "--size",    "--bpp",       "--dither",     "--fps",   "--audio",  "--audio-out", "--audio-format",
    "--codec",  "--quality", "--data-rate", "--key-frames", "--start", "--length", "--log",       "--codecs"};

static int takes_value(const char *name)
{
    int i;
    for (i = 0; i < COUNT_OF(valued); ++i)
        if (!strcmp(valued[i], name)) return 1;
    return 0;
}

/* Parses argv into o; returns 0 or an exit code. */
static int parse_args(int argc, char **argv, Options *o)
{
    int i, no_more_options = 0;
    memset(o, 0, sizeof *o);
    o->mode = MODE_CONVERT;
    o->dither = -1;
    o->inputs = xmalloc(sizeof(char *) * (size_t)argc);
    o->audio = xmalloc(sizeof(char *) * (size_t)argc);
    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        char name[32];
        const char *value = NULL;
        if (no_more_options || arg[0] != '-' || arg[1] == '\0') {
            o->inputs[o->ninputs++] = arg;
            continue;
        }
        if (!strcmp(arg, "--")) {
            no_more_options = 1;
            continue;
        }
        /* Short forms. */
        if (!strcmp(arg, "-o"))
            arg = "--output";
        else if (!strcmp(arg, "-s"))
            arg = "--size";
        else if (!strcmp(arg, "-h"))
            arg = "--help";
        else if (arg[1] != '-')
            return usage_error("unknown option %s", arg);
        /* --name=value */
        {
            const char *eq = strchr(arg, '=');
            size_t n = eq ? (size_t)(eq - arg) : strlen(arg);
            if (n >= sizeof name) return usage_error("unknown option %s", arg);
            memcpy(name, arg, n);
            name[n] = '\0';
            if (eq) {
                if (!takes_value(name)) return usage_error("option %s takes no value", name);
                value = eq + 1;
            }
        }
        if (takes_value(name) && !value) {
            if (i + 1 >= argc) return usage_error("option %s needs a value", name);
            value = argv[++i];
        }
        if (!value) value = ""; /* options without a value do not read it */

        if (!strcmp(name, "--output")) {
            if (o->output) return usage_error("only one output may be given");
            if (!*value) return usage_error("the output name is empty");
            o->output = value;
        } else if (!strcmp(name, "--size")) {
            if (parse_size(value, &o->width, &o->height))
                return usage_error("bad size '%s' (WxH, each 4 to 4096)", value);
        } else if (!strcmp(name, "--bpp")) {
            if (parse_int(value, 8, 32, &o->bpp) ||
                (o->bpp != 8 && o->bpp != 15 && o->bpp != 16 && o->bpp != 24 && o->bpp != 32))
                return usage_error("bad colour depth '%s' (8, 15, 16, 24 or 32)", value);
        } else if (!strcmp(name, "--dither")) {
            if (!strcmp(value, "none"))
                o->dither = 0;
            else if (!strcmp(value, "lite"))
                o->dither = 1;
            else if (!strcmp(value, "heavy"))
                o->dither = 2;
            else
                return usage_error("bad dithering '%s' (none, lite or heavy)", value);
        } else if (!strcmp(name, "--fps")) {
            if (parse_rate(value, &o->fps)) return usage_error("bad frame rate '%s'", value);
        } else if (!strcmp(name, "--keep-duration")) {
            o->keep_duration = 1;
        } else if (!strcmp(name, "--compatible")) {
            o->compatible = 1;
        } else if (!strcmp(name, "--audio")) {
            if (!*value) return usage_error("the --audio name is empty");
            o->audio[o->naudio++] = value;
        } else if (!strcmp(name, "--audio-out")) {
            if (!*value) return usage_error("the --audio-out name is empty");
            o->audio_out = value;
        } else if (!strcmp(name, "--audio-format")) {
            char copy[64];
            char *a, *b;
            if (strlen(value) >= sizeof copy) return usage_error("bad sound format '%s'", value);
            strcpy(copy, value);
            a = strchr(copy, ':');
            b = a ? strchr(a + 1, ':') : NULL;
            if (!a || !b) return usage_error("bad sound format '%s' (RATE:CHANNELS:BITS)", value);
            *a++ = '\0';
            *b++ = '\0';
            if (parse_int(copy, 1000, 192000, &o->arate) || parse_int(a, 1, 2, &o->achannels) ||
                parse_int(b, 8, 16, &o->abits) || (o->abits != 8 && o->abits != 16))
                return usage_error("bad sound format '%s' (rate 1000 to 192000, 1 or 2 channels, 8 or 16 bits)", value);
        } else if (!strcmp(name, "--codec")) {
            o->codec = value;
        } else if (!strcmp(name, "--quality")) {
            o->quality = value;
        } else if (!strcmp(name, "--data-rate")) {
            o->data_rate = value;
        } else if (!strcmp(name, "--key-frames")) {
            o->key_frames = value;
        } else if (!strcmp(name, "--start")) {
            if (parse_range(value, &o->start))
                return usage_error("bad start '%s' (frames, or seconds with 's')", value);
        } else if (!strcmp(name, "--length")) {
            if (parse_range(value, &o->length))
                return usage_error("bad length '%s' (frames, or seconds with 's')", value);
        } else if (!strcmp(name, "--reverse")) {
            o->reverse = 1;
        } else if (!strcmp(name, "--sequence")) {
            o->sequence = 1;
        } else if (!strcmp(name, "--log")) {
            if (!*value) return usage_error("the log name is empty");
            o->log = value;
        } else if (!strcmp(name, "--log-extra")) {
            o->log_extra = 1;
        } else if (!strcmp(name, "--info")) {
            o->mode = MODE_INFO;
        } else if (!strcmp(name, "--json")) {
            o->json = 1;
        } else if (!strcmp(name, "--formats")) {
            o->mode = MODE_FORMATS;
        } else if (!strcmp(name, "--codecs")) {
            o->mode = MODE_CODECS;
            o->codecs_format = value;
        } else if (!strcmp(name, "--progress")) {
            o->progress = 1;
        } else if (!strcmp(name, "--quiet")) {
            o->quiet = 1;
        } else if (!strcmp(name, "--help")) {
            o->mode = MODE_HELP;
            return 0;
        } else if (!strcmp(name, "--version")) {
            o->mode = MODE_VERSION;
            return 0;
        } else {
            return usage_error("unknown option %s", arg);
        }
    }

    if (o->log_extra && !o->log) return usage_error("--log-extra needs --log FILE");
    if (o->json && o->mode != MODE_INFO) return usage_error("--json goes with --info");
    switch (o->mode) {
    case MODE_INFO:
        if (o->ninputs == 0) return usage_error("--info needs at least one file");
        if (o->output) return usage_error("--info takes no output");
        break;
    case MODE_FORMATS:
    case MODE_CODECS:
        if (o->ninputs || o->output) return usage_error("--formats and --codecs take no files");
        break;
    default:
        if (o->ninputs == 0) return usage_error("no input given");
        if (!o->output) return usage_error("no output given (-o OUTPUT)");
        break;
    }
    return 0;
}

/* ======================================================== JSON and info */

/* Writes s as a JSON string; bytes that are not UTF-8 are taken as Latin-1. */
static void json_string(FILE *f, const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    fputc('"', f);
    while (*p) {
        const unsigned char c = *p;
        int len = 0, i;
        if (c == '"' || c == '\\') {
            fputc('\\', f);
            fputc(c, f);
            ++p;
            continue;
        }
        if (c < 0x20) {
            fprintf(f, "\\u%04x", c);
            ++p;
            continue;
        }
        if (c < 0x80) {
            fputc(c, f);
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        for (i = 1; i < len; ++i)
            if ((p[i] & 0xC0) != 0x80) len = 0;
        /* Overlong, surrogate and out-of-range forms are not UTF-8 either. */
        if (len == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) len = 0;
        if (len == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) len = 0;
        if (len) {
            fwrite(p, 1, (size_t)len, f);
            p += len;
        } else {
            fprintf(f, "\\u%04x", c);
            ++p;
        }
    }
    fputc('"', f);
}

static void json_number(FILE *f, double v)
{
    if (!isfinite(v))
        fputs("null", f);
    else if (v == floor(v) && fabs(v) < 9e15)
        fprintf(f, "%.0f", v);
    else
        fprintf(f, "%.17g", v);
}

static void json_bool(FILE *f, RixBool b)
{
    fputs(b ? "true" : "false", f);
}

static void print_info_json(FILE *f, const RixFileInfo *in)
{
    fputs("{\"name\":", f);
    json_string(f, in->Name);
    fputs(",\"format\":", f);
    json_string(f, in->FormatName);
    fputs(",\"file_size\":", f);
    json_number(f, in->FileSize);
    fputs(",\"has_video\":", f);
    json_bool(f, in->HasVideo);
    fputs(",\"video_readable\":", f);
    json_bool(f, in->VideoReadable);
    fputs(",\"video_codec\":", f);
    json_string(f, in->VideoCodec);
    fprintf(f, ",\"frame_count\":%d,\"duration\":", (int)in->FrameCount);
    json_number(f, in->Duration);
    fputs(",\"video_bytes\":", f);
    json_number(f, in->VideoBytes);
    fputs(",\"frame_rate\":", f);
    json_number(f, in->FrameRate);
    fprintf(f, ",\"width\":%d,\"height\":%d,\"bytes_per_pixel\":%d,\"bits_per_pixel\":%d", (int)in->Width,
            (int)in->Height, (int)in->BytesPerPixel, (int)in->BitsPerPixel);
    fputs(",\"has_audio\":", f);
    json_bool(f, in->HasAudio);
    fputs(",\"audio_readable\":", f);
    json_bool(f, in->AudioReadable);
    fputs(",\"audio_codec\":", f);
    json_string(f, in->AudioCodec);
    fprintf(f, ",\"sample_count\":%d,\"sound_duration\":", (int)in->SampleCount);
    json_number(f, in->SndDuration);
    fputs(",\"sound_bytes\":", f);
    json_number(f, in->SndBytes);
    fputs(",\"sample_rate\":", f);
    json_number(f, in->SampleRate);
    fprintf(f, ",\"channels\":%d,\"bits_per_sample\":%d,\"block_align\":%d}\n", (int)in->Channels,
            (int)in->BitsPerSample, (int)in->BlockAlign);
}

static void print_info_text(FILE *f, const RixFileInfo *in)
{
    fprintf(f, "%s\n", in->Name);
    fprintf(f, "  %-12s %s\n", "format", in->FormatName);
    fprintf(f, "  %-12s %.0f bytes\n", "file size", in->FileSize);
    if (in->HasVideo) {
        fprintf(f, "  %-12s %d x %d, %d bits per pixel in %d byte%s, %s%s\n", "video", (int)in->Width, (int)in->Height,
                (int)in->BitsPerPixel, (int)in->BytesPerPixel, in->BytesPerPixel == 1 ? "" : "s", in->VideoCodec,
                in->VideoReadable ? "" : " (not readable)");
        fprintf(f, "  %-12s %d, %.3f per second, %.3f s, %.0f bytes uncompressed\n", "frames", (int)in->FrameCount,
                in->FrameRate, in->Duration, in->VideoBytes);
    } else {
        fprintf(f, "  %-12s none\n", "video");
    }
    if (in->HasAudio) {
        fprintf(f, "  %-12s %.0f Hz, %d channel%s, %d bits, %d byte%s per sample, %s%s\n", "sound", in->SampleRate,
                (int)in->Channels, in->Channels == 1 ? "" : "s", (int)in->BitsPerSample, (int)in->BlockAlign,
                in->BlockAlign == 1 ? "" : "s", in->AudioCodec, in->AudioReadable ? "" : " (not readable)");
        fprintf(f, "  %-12s %d, %.3f s, %.0f bytes\n", "samples", (int)in->SampleCount, in->SndDuration, in->SndBytes);
    } else {
        fprintf(f, "  %-12s none\n", "sound");
    }
}

/* Describes name; 0 when the library can read images or sound from it. */
static int file_info(const char *name, RixFileInfo *info, int sequence)
{
    RixErrorRec e;
    memset(info, 0, sizeof *info);
    RixGetFileInfo(name, info, sequence ? RIX_TRUE : RIX_FALSE);
    RixGetLastError(&e);
    if (e.Status != RIX_ST_OK) return -1;
    return info->HasVideo || info->HasAudio ? 0 : -1;
}

/* Why name cannot be used, for a one-line message. */
static void unreadable_reason(const char *name, char *out, size_t size)
{
    struct stat st;
    if (stat(name, &st) != 0)
        snprintf(out, size, "%s", strerror(errno));
    else if (S_ISDIR(st.st_mode))
        snprintf(out, size, "is a folder");
    else if (access(name, R_OK) != 0)
        snprintf(out, size, "%s", strerror(errno));
    else
        snprintf(out, size, "not an image, movie or sound file that the library can read");
}

static char *list_name(RixList *list, int32_t index, size_t size)
{
    char *buffer = xmalloc(size);
    RixListGetName(list, index, buffer);
    return buffer;
}

/* The room RixListGetName needs for the names a pattern can produce: the
 * folder part expanded to a full path plus one directory entry. */
static size_t list_name_room(const char *pattern)
{
    return strlen(pattern) + 4096 + 512;
}

static int run_info(const Options *o)
{
    int i, failed = 0, printed = 0;
    for (i = 0; i < o->ninputs; ++i) {
        const char *arg = o->inputs[i];
        char **names = NULL;
        int32_t n = 0, k;
        if (is_pattern(arg)) {
            RixList *list = RixListAlloc();
            if (!list) {
                fprintf(stderr, "%s: the library cannot allocate a file list\n", prog);
                return EXIT_FAILED;
            }
            /* Filter 0: every file of a readable format, examined. */
            n = RixListAdd(list, arg, 0);
            names = xmalloc(sizeof(char *) * (size_t)(n > 0 ? n : 1));
            for (k = 0; k < n; ++k) names[k] = list_name(list, k, list_name_room(arg));
            RixListFree(list);
            if (n == 0) {
                fprintf(stderr, "%s: %s: no readable file matches\n", prog, arg);
                failed = 1;
            }
        } else {
            names = xmalloc(sizeof(char *));
            names[0] = xstrdup(arg);
            n = 1;
        }
        for (k = 0; k < n; ++k) {
            RixFileInfo info;
            if (file_info(names[k], &info, o->sequence) != 0) {
                char why[256];
                unreadable_reason(names[k], why, sizeof why);
                fprintf(stderr, "%s: %s: %s\n", prog, names[k], why);
                failed = 1;
            } else if (o->json) {
                print_info_json(stdout, &info);
            } else {
                if (printed++) putchar('\n');
                print_info_text(stdout, &info);
            }
            free(names[k]);
        }
        free(names);
    }
    if (fflush(stdout) != 0) return EXIT_FAILED;
    return failed ? EXIT_NO_INPUT : EXIT_DONE;
}

/* ============================================================= formats */

static void print_format_row(const FormatRow *r, const char *note)
{
    char ext[64];
    spaced_extensions(r->ext, ext, sizeof ext);
    printf("  %3d  %-5s %-43s %-22s %-12s %s%s\n", (int)r->id, r->brief, r->full, ext, format_kind(r->flags),
           format_holds(r->flags), note);
}

/* Checks a read-table row against the library: a file list that judges
 * names by extension only accepts an empty file x.EXT when EXT is readable,
 * and with a capability bit added only when the format has that bit (the
 * flags of the first row of its identifier: MP3 files filter as MPEG).
 * Returns 0 when the library agrees, 1 when not, -1 when the check cannot
 * run. */
static int check_read_row(const FormatRow *r, const char *dir, char *note, size_t size)
{
    static const int32_t bits[] = {RIX_FF_STILL, RIX_FF_MOVIE, RIX_FF_SOUND, RIX_FF_VIDEO, RIX_FF_AUDIO};
    const int32_t flags = find_row(read_table, COUNT_OF(read_table), r->id)->flags;
    const char *p = r->ext;
    RixList *list = RixListAlloc();
    int bad = 0;
    if (!list) return -1;
    while (*p == '.' && !bad) {
        char name[4200];
        const char *next = strchr(p + 1, '.');
        const size_t n = next ? (size_t)(next - p) : strlen(p);
        FILE *f;
        int b;
        snprintf(name, sizeof name, "%s/x%.*s", dir, (int)n, p);
        f = fopen(name, "wb");
        if (!f) {
            RixListFree(list);
            return -1;
        }
        fclose(f);
        if (RixListAdd(list, name, RIX_FILTER_EXT) != 1) {
            snprintf(note, size, "  (the library does not read %.*s)", (int)n - 1, p + 1);
            bad = 1;
        }
        for (b = 0; b < COUNT_OF(bits) && !bad; ++b) {
            const int has = RixListAdd(list, name, RIX_FILTER_EXT | bits[b]) == 1;
            if (has != ((flags & bits[b]) != 0)) {
                snprintf(note, size, "  (the library's flags for %.*s differ)", (int)n - 1, p + 1);
                bad = 1;
            }
        }
        remove(name);
        p += n;
    }
    RixListFree(list);
    return bad;
}

static int run_formats(void)
{
    static const char *const head = "  %-3s  %-5s %-43s %-22s %-12s %s\n";
    char dir[4096];
    const char *tmp = getenv("TMPDIR");
    int i, disagree = 0, made, checked;
    snprintf(dir, sizeof dir, "%s/rixconv-formats-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    made = mkdtemp(dir) != NULL;
    checked = made;
    printf("Read table (the extension of an input tells its format):\n");
    printf(head, "ID", "NAME", "FORMAT", "EXTENSIONS", "KIND", "HOLDS");
    for (i = 0; i < COUNT_OF(read_table); ++i) {
        char note[96] = "";
        const int result = checked ? check_read_row(&read_table[i], dir, note, sizeof note) : -1;
        if (result < 0) checked = 0;
        if (result > 0) disagree = 1;
        print_format_row(&read_table[i], note);
    }
    if (made) rmdir(dir);
    printf("\nWrite table (the extension of the output selects its format):\n");
    printf(head, "ID", "NAME", "FORMAT", "EXTENSIONS", "KIND", "HOLDS");
    for (i = 0; i < COUNT_OF(write_table); ++i) {
        const FormatRow *r = &write_table[i];
        const char *p = r->ext;
        char note[64] = "";
        /* Ask the library about every extension of the row. */
        while (*p == '.') {
            char probe[32] = "x";
            const char *next = strchr(p + 1, '.');
            const size_t n = next ? (size_t)(next - p) : strlen(p);
            int32_t id;
            if (n + 2 > sizeof probe) break;
            memcpy(probe + 1, p, n);
            probe[n + 1] = '\0';
            id = RixGetFileFmtID(probe);
            if (id != r->id) {
                snprintf(note, sizeof note, "  (the library gives %d for %s)", (int)id, probe + 1);
                disagree = 1;
            }
            p += n;
        }
        print_format_row(r, note);
    }
    printf("\nKIND: still = one image per file (a number in the name makes a sequence),\n"
           "movie = frames in one file, sound = sound only.\n");
    if (!checked) printf("(The read table could not be checked against the library: no temporary folder.)\n");
    if (fflush(stdout) != 0) return EXIT_FAILED;
    if (disagree) {
        fprintf(stderr, "%s: the library's format tables differ from the ones shown\n", prog);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

/* A format named by extension ("tga", ".tga"), by its short name or by its
 * identifier; RIX_NOVALUE when nothing matches. */
static int32_t format_by_name(const char *text)
{
    char probe[64];
    int32_t id;
    int i;
    if (parse_int(text, 1, 99, &id) == 0) return find_row(write_table, COUNT_OF(write_table), id) ? id : RIX_NOVALUE;
    if (strlen(text) + 3 > sizeof probe || !*text) return RIX_NOVALUE;
    snprintf(probe, sizeof probe, "x%s%s", text[0] == '.' ? "" : ".", text);
    id = RixGetFileFmtID(probe);
    if (id != RIX_NOVALUE) return id;
    for (i = 0; i < COUNT_OF(write_table); ++i)
        if (!strcasecmp(write_table[i].brief, text)) return write_table[i].id;
    return RIX_NOVALUE;
}

static int run_codecs(const Options *o)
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
    fflush(stdout);
    fprintf(stderr, "%s: codec queries are not available yet in this version of the library\n", prog);
    return EXIT_UNAVAILABLE;
}

/* Resolves a --codec value for format fmt; -1 when it names nothing. */
static int codec_value(const char *text, int32_t fmt, int32_t *value)
{
    int i;
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 0);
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
    if (fmt == RIX_FMT_AVI && strlen(text) == 4) {
        /* A four-character code, first character in the lowest byte. */
        const unsigned char *c = (const unsigned char *)text;
        *value = (int32_t)((uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24);
        return 0;
    }
    return -1;
}

/* ====================================================== planning blocks */

/* One input file as the library describes it. */
typedef struct Item {
    char *name;
    int video, sound; /* carries usable images / sound */
    int32_t frames;
    double rate; /* the file's own frame rate, 0 for stills */
    int32_t width, height, bpp;
    int32_t samples;
    double sample_rate;
} Item;

/* One source block as the source callbacks hand it out. */
typedef struct Block {
    const char *name;            /* NULL: silence of len samples */
    int32_t start;               /* first frame or sample, 0-based */
    int32_t len;                 /* frames or samples; RIX_NOVALUE: to the end */
    double start_time, len_time; /* the same in seconds, used when >= 0 */
} Block;

/* A stretch of a timeline: count frames or samples at rate per second, of
 * which start and len are chosen. */
typedef struct Span {
    int64_t count;
    double rate;
    int64_t start, len;
    int item;
} Span;

/* Everything one conversion needs, planned before RixConvert runs. */
typedef struct Job {
    const Options *o;
    int32_t out_fmt, out_flags;
    int sound_only; /* the output holds sound only */
    int sound_out;  /* sound is written somewhere */
    const char *vid_name, *aud_name;
    RixList *vlist, *alist, *xlist; /* pictures and sound of the inputs; the --audio files */
    Item *items;
    int nitems, cap_items, first_extra; /* items from first_extra on are --audio files */
    Span *spans;                        /* the picture timeline */
    int nspans;
    Block *video, *audio;
    int nvideo, naudio;
    int ranged, expanded, any_input_sound;
    int64_t total_frames, total_samples, silence;
    double fps;
    int32_t width, height, bpp, arate, achan, abits;
} Job;

static Item *add_item(Job *j)
{
    Item *it;
    if (j->nitems == j->cap_items) {
        j->cap_items = j->cap_items ? j->cap_items * 2 : 16;
        j->items = xrealloc(j->items, sizeof(Item) * (size_t)j->cap_items);
    }
    it = &j->items[j->nitems++];
    memset(it, 0, sizeof *it);
    return it;
}

/* Appends an item for name as the library describes it; NULL when it cannot
 * describe the file. */
static Item *describe_item(Job *j, const char *name, int want_video, int want_sound)
{
    RixFileInfo info;
    Item *it;
    if (file_info(name, &info, 0) != 0) return NULL;
    it = add_item(j);
    it->name = xstrdup(name);
    it->video =
        want_video && info.HasVideo && info.VideoReadable && info.Width > 0 && info.Height > 0 && info.FrameCount > 0;
    it->sound = want_sound && info.HasAudio && info.AudioReadable && info.SampleRate > 0 && info.SampleCount > 0;
    it->frames = info.FrameCount;
    it->rate = info.FrameRate > 0 ? info.FrameRate : 0;
    it->width = info.Width;
    it->height = info.Height;
    it->bpp = info.BitsPerPixel;
    it->samples = info.SampleCount;
    it->sample_rate = info.SampleRate;
    return it;
}

/* The last group of digits of the file-name part, where numbered sequences
 * keep their number: its offset in name, its width and its value. */
static int split_number(const char *name, size_t *num_at, size_t *digits, long *number)
{
    const char *base = strrchr(name, '/');
    size_t i, end = 0, start;
    base = base ? base + 1 : name;
    for (i = strlen(base); i > 0; --i) {
        if (base[i - 1] >= '0' && base[i - 1] <= '9') {
            end = i;
            break;
        }
    }
    if (!end) return 0;
    start = end;
    while (start > 0 && base[start - 1] >= '0' && base[start - 1] <= '9') --start;
    if (end - start > 9) return 0;
    *num_at = (size_t)(base - name) + start;
    *digits = end - start;
    *number = strtol(base + start, NULL, 10);
    return 1;
}

/* The members of the numbered sequence that name starts, as many as the
 * library counts (RixGetFileInfo with the sequence flag), one item each:
 * the conversion run opens a named file alone, so every member is a block. */
static int expand_sequence(Job *j, const char *name)
{
    RixFileInfo one, seq;
    size_t at, digits;
    long first;
    int32_t k;
    int added = 0;
    if (file_info(name, &one, 0) != 0 || one.FrameCount != 1 || !one.HasVideo) return 0;
    if (file_info(name, &seq, 1) != 0 || seq.FrameCount <= 1 || !split_number(name, &at, &digits, &first)) return 0;
    for (k = 0; k < seq.FrameCount; ++k) {
        const size_t size = strlen(name) + 24;
        char *member = xmalloc(size);
        const Item *it;
        snprintf(member, size, "%.*s%0*ld%s", (int)at, name, (int)digits, first + k, name + at + digits);
        it = access(member, R_OK) == 0 ? describe_item(j, member, 1, 0) : NULL;
        free(member);
        if (!it) break;
        if (!it->video) {
            free(j->items[--j->nitems].name);
            break;
        }
        ++added;
    }
    return added;
}

/* Adds the files of one input in the file lists' order; returns how many.
 * A name in the picture list carries images, one in the sound list sound; a
 * name in both lists is one item with both. */
static int add_input(Job *j, const char *input)
{
    const size_t room = list_name_room(input);
    const int want_video = !j->sound_only;
    int32_t v0 = RixListGetFileCount(j->vlist), a0 = RixListGetFileCount(j->alist), v1 = v0, a1, vi, ai;
    int added = 0;
    if (j->o->sequence && want_video && !is_pattern(input)) {
        added = expand_sequence(j, input);
        if (added > 1) j->expanded = 1;
        if (added > 0) return added;
    }
    if (want_video) v1 = v0 + RixListAdd(j->vlist, input, RIX_FF_VIDEO);
    a1 = a0 + RixListAdd(j->alist, input, RIX_FF_AUDIO);
    for (vi = v0, ai = a0; vi < v1 || ai < a1;) {
        char *vn = vi < v1 ? list_name(j->vlist, vi, room) : NULL;
        char *an = ai < a1 ? list_name(j->alist, ai, room) : NULL;
        /* Both lists are sorted alike; merge them by name. */
        int cmp = !vn ? 1 : !an ? -1 : strcasecmp(vn, an);
        if (cmp == 0 && vn && an) cmp = strcmp(vn, an);
        if (describe_item(j, cmp <= 0 ? vn : an, cmp <= 0, cmp >= 0)) ++added;
        if (cmp <= 0) ++vi;
        if (cmp >= 0) ++ai;
        free(vn);
        free(an);
    }
    return added;
}

/* Seconds from the start of the timeline to index. */
static double time_at(const Span *s, int n, int64_t index)
{
    double t = 0;
    int64_t off = 0;
    int i;
    for (i = 0; i < n; ++i) {
        if (index <= off + s[i].count) return t + (double)(index - off) / s[i].rate;
        t += (double)s[i].count / s[i].rate;
        off += s[i].count;
    }
    return t;
}

/* The index of the frame or sample shown at time t.  The span ends are sums
 * of fractions such as 1/30 s; a tolerance keeps t = 0.2 s on frame 6 of
 * 30 frames per second. */
static int64_t index_at(const Span *s, int n, double t)
{
    const double eps = 1e-9;
    double t0 = 0;
    int64_t off = 0;
    int i;
    for (i = 0; i < n; ++i) {
        const double t1 = t0 + (double)s[i].count / s[i].rate;
        if (t < t1 - eps) {
            int64_t k = (int64_t)floor((t - t0) * s[i].rate + eps);
            if (k < 0) k = 0;
            if (k > s[i].count) k = s[i].count;
            return off + k;
        }
        t0 = t1;
        off += s[i].count;
    }
    return off;
}

/* Chooses the part of the timeline that --start and --length select. */
static void apply_range(Span *s, int n, const Range *start, const Range *length)
{
    int64_t total = 0, from = 0, to, off = 0;
    int i;
    for (i = 0; i < n; ++i) total += s[i].count;
    if (start->set) from = start->seconds ? index_at(s, n, start->value) : (int64_t)start->value;
    if (from > total) from = total;
    to = total;
    if (length->set)
        to = length->seconds ? index_at(s, n, time_at(s, n, from) + length->value) : from + (int64_t)length->value;
    if (to > total) to = total;
    for (i = 0; i < n; ++i) {
        const int64_t lo = from > off ? from : off;
        const int64_t hi = to < off + s[i].count ? to : off + s[i].count;
        s[i].start = lo - off;
        s[i].len = hi > lo ? hi - lo : 0;
        off += s[i].count;
    }
}

static void block_init(Block *b, const char *name)
{
    b->name = name;
    b->start = 0;
    b->len = RIX_NOVALUE;
    b->start_time = -1;
    b->len_time = -1;
}

static void warn(const Options *o, const char *fmt, ...) PRINTF_LIKE(2, 3);
static void warn(const Options *o, const char *fmt, ...)
{
    va_list ap;
    if (o->quiet) return;
    fprintf(stderr, "%s: warning: ", prog);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

/* The output names; nothing is read for an output that cannot be written. */
static int check_outputs(Job *j)
{
    const Options *o = j->o;
    char message[ERROR_TEXT];
    const char *too_long = strlen(o->output) > RIX_NAME_MAX                      ? o->output
                           : o->audio_out && strlen(o->audio_out) > RIX_NAME_MAX ? o->audio_out
                                                                                 : NULL;
    if (too_long) {
        fprintf(stderr, "%s: %s: name longer than %d characters\n", prog, too_long, RIX_NAME_MAX);
        return EXIT_BAD_OUTPUT;
    }
    j->out_fmt = RixGetFileFmtID(o->output);
    j->out_flags = write_flags(j->out_fmt);
    j->sound_only = (j->out_flags & RIX_FF_SOUND) != 0;
    if (j->out_fmt == RIX_NOVALUE) {
        status_text(RIX_ST_BADOUTPUT, message);
        fprintf(stderr, "%s: %s: %s No writable format has this extension (see --formats).\n", prog, o->output,
                message);
        return EXIT_BAD_OUTPUT;
    }
    if (o->audio_out) {
        const int32_t fmt = RixGetFileFmtID(o->audio_out);
        if (j->sound_only)
            return usage_error("%s holds sound already; --audio-out goes with a picture output", o->output);
        /* The library would drop a sound output of no sound format silently. */
        if (fmt == RIX_NOVALUE || !(write_flags(fmt) & RIX_FF_AUDIO)) {
            status_text(RIX_ST_BADOUTPUT, message);
            fprintf(stderr, "%s: %s: %s It names no format that holds sound.\n", prog, o->audio_out, message);
            return EXIT_BAD_OUTPUT;
        }
    }
    if (j->sound_only && o->reverse) return usage_error("sound cannot be played backwards (--reverse)");
    if (j->sound_only && (o->width || o->bpp || o->dither >= 0 || o->compatible))
        warn(o, "%s holds sound only: the picture options are ignored", o->output);
    return 0;
}

static int input_error(const char *name, const char *why)
{
    fprintf(stderr, "%s: %s: %s\n", prog, name, why);
    return EXIT_NO_INPUT;
}

/* A plain name (not a pattern) that is missing, a folder or unreadable. */
static int plain_unreadable(const char *name, char *why, size_t size)
{
    struct stat st;
    if (is_pattern(name) || (stat(name, &st) == 0 && !S_ISDIR(st.st_mode) && access(name, R_OK) == 0)) return 0;
    unreadable_reason(name, why, size);
    return 1;
}

/* Expands and describes the inputs and the --audio files. */
static int collect_inputs(Job *j)
{
    const Options *o = j->o;
    char why[256];
    int i;
    for (i = 0; i < o->ninputs; ++i) {
        const char *in = o->inputs[i];
        if (plain_unreadable(in, why, sizeof why)) return input_error(in, why);
        if (add_input(j, in) == 0) {
            if (is_pattern(in))
                snprintf(why, sizeof why, "no readable file matches");
            else if (j->sound_only)
                snprintf(why, sizeof why, "carries no sound that the library can read");
            else
                unreadable_reason(in, why, sizeof why);
            return input_error(in, why);
        }
    }
    j->first_extra = j->nitems;
    for (i = 0; i < o->naudio; ++i) {
        const char *in = o->audio[i];
        const size_t room = list_name_room(in);
        int32_t k0, k1, k;
        if (plain_unreadable(in, why, sizeof why)) return input_error(in, why);
        k0 = RixListGetFileCount(j->xlist);
        k1 = k0 + RixListAdd(j->xlist, in, RIX_FF_AUDIO);
        if (k1 == k0)
            return input_error(in, is_pattern(in) ? "no readable sound file matches"
                                                  : "carries no sound that the library can read");
        for (k = k0; k < k1; ++k) {
            char *name = list_name(j->xlist, k, room);
            const Item *it = describe_item(j, name, 0, 1);
            const int ok = it && it->sound;
            if (!ok) input_error(name, "carries no sound that the library can read");
            free(name);
            if (!ok) return EXIT_NO_INPUT;
        }
    }
    for (i = 0; i < j->nitems; ++i) {
        const Item *it = &j->items[i];
        /* The library keeps only the first 255 characters of a name. */
        if (strlen(it->name) > RIX_NAME_MAX) {
            snprintf(why, sizeof why, "name longer than %d characters", RIX_NAME_MAX);
            return input_error(it->name, why);
        }
        if (it->sound && i < j->first_extra) j->any_input_sound = 1;
    }
    return 0;
}

/* What is not given follows the inputs: the largest frame, the deepest
 * colour (8 to 24 bits), the highest frame rate (else 30), the richest sound
 * format of the sound sources. */
static void choose_defaults(Job *j)
{
    const Options *o = j->o;
    int i;
    j->fps = o->fps;
    j->width = o->width;
    j->height = o->height;
    j->bpp = o->bpp;
    if (!j->width || !j->bpp || j->fps <= 0) {
        int32_t w = 0, h = 0, bpp = 8;
        double fps = 0;
        RixListGetMaxRes(j->vlist, &w, &h, &bpp);
        for (i = 0; i < j->first_extra; ++i) {
            const Item *it = &j->items[i];
            if (!it->video) continue;
            /* Sequence members are not in the list: compare them too. */
            if ((int64_t)it->width * it->height > (int64_t)w * h) {
                w = it->width;
                h = it->height;
            }
            if (it->bpp > bpp) bpp = it->bpp;
            if (it->rate > fps) fps = it->rate;
        }
        if (!j->width) {
            j->width = w;
            j->height = h;
        }
        if (!j->bpp) j->bpp = bpp < 8 ? 8 : bpp > 24 ? 24 : bpp;
        if (j->fps <= 0) j->fps = fps > 0 ? fps : 30.0;
    }
    j->arate = 44100;
    j->achan = 2;
    j->abits = 16;
    if (o->arate) {
        j->arate = o->arate;
        j->achan = o->achannels;
        j->abits = o->abits;
    } else {
        RixList *src = o->naudio > 0 && !j->sound_only ? j->xlist : j->alist;
        if (RixListGetFileCount(src) > 0)
            RixListGetAudioFormat(src, &j->arate, &j->achan, &j->abits);
        else if (RixListGetFileCount(j->xlist) > 0)
            RixListGetAudioFormat(j->xlist, &j->arate, &j->achan, &j->abits);
    }
}

/* The picture blocks: the inputs' frames as one timeline, cut by the range
 * options, last block first with --reverse. */
static int plan_pictures(Job *j)
{
    const Options *o = j->o;
    int i;
    j->spans = xmalloc(sizeof(Span) * (size_t)(j->nitems + 1));
    for (i = 0; i < j->first_extra; ++i) {
        const Item *it = &j->items[i];
        Span *s;
        if (!it->video) continue;
        s = &j->spans[j->nspans++];
        s->count = it->frames;
        s->rate = it->rate > 0 ? it->rate : j->fps;
        s->item = i;
    }
    if (j->nspans == 0) {
        fprintf(stderr, "%s: no input carries images for %s\n", prog, o->output);
        return EXIT_NO_INPUT;
    }
    apply_range(j->spans, j->nspans, &o->start, &o->length);
    j->video = xmalloc(sizeof(Block) * (size_t)j->nspans);
    for (i = 0; i < j->nspans; ++i) {
        const Span *s = &j->spans[o->reverse ? j->nspans - 1 - i : i];
        Block *b;
        if (s->len == 0) continue;
        b = &j->video[j->nvideo++];
        block_init(b, j->items[s->item].name);
        if (j->ranged) {
            b->start = (int32_t)s->start;
            b->len = (int32_t)s->len;
        }
        j->total_frames += s->len;
    }
    if (j->nvideo == 0) {
        fprintf(stderr, "%s: --start and --length select no frame\n", prog);
        return EXIT_USAGE;
    }
    return 0;
}

/* The sound blocks.  A sound-only output takes the inputs' sound as its
 * timeline, cut by the range options.  Beside pictures the sound track is the
 * --audio files, or else the inputs' own sound, cut like their pictures, with
 * silence for the pictures that have none. */
static int plan_sound(Job *j)
{
    const Options *o = j->o;
    int i, sounded = 0;
    j->sound_out =
        j->sound_only || o->audio_out || ((j->out_flags & RIX_FF_AUDIO) && (o->naudio > 0 || j->any_input_sound));
    if (!j->sound_out) {
        if (o->naudio > 0 || j->any_input_sound)
            warn(o, "%s holds no sound: the sound is not written (add --audio-out FILE)", o->output);
        return 0;
    }
    if (o->reverse) warn(o, "the sound plays forwards (--reverse turns pictures only)");
    j->audio = xmalloc(sizeof(Block) * (size_t)(j->nitems + 1));
    if (j->sound_only) {
        Span *ss = xmalloc(sizeof(Span) * (size_t)(j->nitems + 1));
        int ns = 0;
        for (i = 0; i < j->nitems; ++i) {
            if (!j->items[i].sound) continue;
            ss[ns].count = j->items[i].samples;
            ss[ns].rate = j->items[i].sample_rate;
            ss[ns++].item = i;
        }
        apply_range(ss, ns, &o->start, &o->length);
        for (i = 0; i < ns; ++i) {
            Block *b;
            if (ss[i].len == 0) continue;
            b = &j->audio[j->naudio++];
            block_init(b, j->items[ss[i].item].name);
            if (j->ranged) {
                b->start = (int32_t)ss[i].start;
                b->len = (int32_t)ss[i].len;
            }
            j->total_samples += ss[i].len;
        }
        free(ss);
        if (j->naudio == 0) {
            fprintf(stderr, "%s: --start and --length select no sound\n", prog);
            return EXIT_USAGE;
        }
        return 0;
    }
    if (o->naudio > 0) {
        if (j->any_input_sound) warn(o, "the inputs' own sound is replaced by the --audio files");
        for (i = j->first_extra; i < j->nitems; ++i) {
            block_init(&j->audio[j->naudio++], j->items[i].name);
            j->total_samples += j->items[i].samples;
        }
        return 0;
    }
    for (i = 0; i < j->first_extra; ++i) {
        const Item *it = &j->items[i];
        const Span *s = NULL;
        Block *b;
        int k;
        if (it->video) {
            for (k = 0; k < j->nspans && !s; ++k)
                if (j->spans[k].item == i) s = &j->spans[k];
            if (!s || s->len == 0) continue;
        } else if (!it->sound) {
            continue;
        }
        b = &j->audio[j->naudio++];
        if (it->sound) {
            block_init(b, it->name);
            if (s && j->ranged) {
                /* The sound of the frames chosen. */
                b->start_time = s->start / s->rate;
                b->len_time = s->len / s->rate;
                j->total_samples += (int64_t)(b->len_time * it->sample_rate);
            } else {
                j->total_samples += it->samples;
            }
        } else {
            /* Silence for the output duration of these frames.  The run makes
             * it at 8000 Hz until sound has been written, then in the output's
             * format, and counts it in those samples. */
            const double seconds = (double)s->len / (o->keep_duration ? s->rate : j->fps);
            const double rate = sounded ? j->arate : SILENCE_FIRST_RATE;
            block_init(b, NULL);
            b->len = (int32_t)(seconds * rate);
            j->silence += b->len;
            j->total_samples += b->len;
        }
        sounded = 1;
    }
    return 0;
}

/* ============================================================ progress */

static volatile sig_atomic_t interrupts = 0;
static volatile sig_atomic_t interrupt_signal = 0;

static void on_signal(int sig)
{
    if (interrupts > 0) {
        /* The second request: leave at once. */
        static const char msg[] = "\nrixconv: interrupted\n";
        ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        _exit(EXIT_SIGNAL + sig);
    }
    interrupt_signal = sig;
    interrupts = 1;
}

/* The state of the running conversion, for the callbacks (which receive
 * only the record). */
typedef struct Conversion {
    const Job *job;
    int show; /* draw the progress line */
    int drawn;
    size_t drawn_len;
    int last_state;
    double started, last_draw;
    int aborted;       /* RixAbort was called */
    int source_failed; /* the error callback was called */
    char last_source[RIX_NAME_MAX + 1];
    int32_t total_frames, total_samples;
} Conversion;

static Conversion conv;

/* Ends the progress line so that a message starts on a line of its own. */
static void progress_break(void)
{
    if (conv.drawn) {
        fputc('\n', stderr);
        conv.drawn = 0;
        conv.drawn_len = 0;
    }
}

/* The signal handler only counts; the abort is asked for here, on the
 * library's thread, from inside a callback. */
static void check_interrupt(RixRec *rec)
{
    if (interrupts && !conv.aborted) {
        conv.aborted = 1;
        RixAbort(rec);
    }
}

static const char *state_name(int32_t state)
{
    switch (state) {
    case RIX_RS_PREPARING:
        return "preparing";
    case RIX_RS_PALETTE:
        return "palette";
    case RIX_RS_SAVING:
        return "saving";
    default:
        return interrupts ? "stopped" : "done";
    }
}

/* " 12/90 frames 3/44100 samples  13% 00:00:01 elapsed 00:00:02 left" */
static size_t progress_counts(char *rest, size_t size, int32_t frames, int32_t samples, double fraction,
                              const char *elapsed, const char *left)
{
    size_t n = 0;
    rest[0] = '\0';
    if (conv.total_frames > 0)
        n += (size_t)snprintf(rest + n, size - n, " %d/%d frames", (int)frames, (int)conv.total_frames);
    if (conv.total_samples > 0 && n < size)
        n += (size_t)snprintf(rest + n, size - n, " %d/%d samples", (int)samples, (int)conv.total_samples);
    if (n < size)
        n += (size_t)snprintf(rest + n, size - n, " %3d%% %s elapsed %s left", (int)(fraction * 100), elapsed, left);
    return n < size ? n : size - 1;
}

static void draw_progress(int32_t state, int32_t frames, int32_t samples, double remaining)
{
    char line[256], rest[160], elapsed[TIME_TEXT], left[TIME_TEXT], bar[40];
    double fraction = 0;
    size_t n, width, i;
    RixMakeTimeStr(now_seconds() - conv.started, elapsed);
    RixMakeTimeStr(state == RIX_RS_IDLE ? 0 : remaining, left);
    if (conv.total_frames > 0)
        fraction = (double)frames / conv.total_frames;
    else if (conv.total_samples > 0)
        fraction = (double)samples / conv.total_samples;
    if (state == RIX_RS_IDLE && !interrupts) fraction = 1;
    if (fraction > 1) fraction = 1;
    if (fraction < 0) fraction = 0;
    /* "state [bar]" and the counts within 79 columns, so that "\r" redraws
     * the line in place; the bar is sized for the widest counts, so that it
     * keeps its width while the counts grow. */
    n = progress_counts(rest, sizeof rest, conv.total_frames, conv.total_samples, 1.0, elapsed, left);
    width = n + 12 + 10 < 79 ? 79 - 12 - n : 10;
    if (width > 30) width = 30;
    progress_counts(rest, sizeof rest, frames, samples, fraction, elapsed, left);
    for (i = 0; i < width; ++i) bar[i] = i < (size_t)(fraction * (double)width + 0.5) ? '#' : '.';
    bar[width] = '\0';
    n = (size_t)snprintf(line, sizeof line, "%-9s [%s]%s", state_name(state), bar, rest);
    if (n >= sizeof line) n = sizeof line - 1;
    fprintf(stderr, "\r%s", line);
    for (i = n; i < conv.drawn_len; ++i) fputc(' ', stderr);
    conv.drawn_len = n;
    conv.drawn = 1;
    if (state == RIX_RS_IDLE) progress_break();
    fflush(stderr);
}

static void RIXAPI on_progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples)
{
    /* The prediction follows the last reports: ask once per report. */
    const double remaining = RixGetRemainingTime(rec, conv.total_frames, conv.total_samples);
    const double now = now_seconds();
    check_interrupt(rec);
    if (!conv.show) return;
    /* At most ten redraws a second, and every change of state. */
    if (state != conv.last_state || state == RIX_RS_IDLE || now - conv.last_draw >= 0.1) {
        conv.last_state = state;
        conv.last_draw = now;
        draw_progress(state, frames, samples, remaining);
    }
}

static void remember_source(const char *name)
{
    snprintf(conv.last_source, sizeof conv.last_source, "%s", name ? name : "");
}

/* Names block n of the plan; the run asks again from block 0 in every pass. */
static void RIXAPI on_video_source(RixRec *rec, int32_t block)
{
    const Block *b;
    check_interrupt(rec);
    if (block < 0 || block >= conv.job->nvideo) {
        RixSrcFinished(rec);
        return;
    }
    b = &conv.job->video[block];
    remember_source(b->name);
    RixSrcSetFile(rec, b->name);
    if (b->start > 0) RixSrcSetStart(rec, b->start);
    if (b->len != RIX_NOVALUE) RixSrcSetLen(rec, b->len);
    if (conv.job->o->reverse) RixSrcSetDirection(rec, -1);
}

static void RIXAPI on_audio_source(RixRec *rec, int32_t block)
{
    const Block *b;
    check_interrupt(rec);
    if (block < 0 || block >= conv.job->naudio) {
        RixSrcFinished(rec);
        return;
    }
    b = &conv.job->audio[block];
    if (!b->name) {
        /* An empty name is silence of Len samples. */
        RixSrcSetFile(rec, "");
        RixSrcSetLen(rec, b->len);
        return;
    }
    remember_source(b->name);
    RixSrcSetFile(rec, b->name);
    if (b->start > 0) RixSrcSetStart(rec, b->start);
    if (b->len != RIX_NOVALUE) RixSrcSetLen(rec, b->len);
    if (b->start_time >= 0) RixSrcSetStartTime(rec, b->start_time);
    if (b->len_time >= 0) RixSrcSetLenTime(rec, b->len_time);
}

static void RIXAPI on_error(RixRec *rec, const char *path, int32_t *answer)
{
    RixErrorRec e;
    char message[ERROR_TEXT];
    (void)rec;
    last_error_text(&e, message);
    progress_break();
    fprintf(stderr, "%s: %s: %s\n", prog, path && *path ? path : "(source)", message);
    conv.source_failed = 1;
    /* Stop and keep what was written; the exit code tells the failure. */
    *answer = 2;
}

/* ========================================================== conversion */

static int name_has_number(const char *name)
{
    size_t at, digits;
    long number;
    return split_number(name, &at, &digits, &number);
}

/* Fills the record: outputs, picture and sound settings, codec settings,
 * callbacks.  Returns 0 or an exit code. */
static int setup_record(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    const char *texts[3], *names[3] = {"--quality", "--data-rate", "--key-frames"};
    char message[ERROR_TEXT];
    RixErrorRec e;
    int k;
    j->vid_name = j->sound_only ? "" : o->output;
    j->aud_name = !j->sound_out ? "" : j->sound_only ? o->output : o->audio_out ? o->audio_out : o->output;
    RixSetOutputFile(rec, j->vid_name, j->aud_name);
    if (!j->sound_only) {
        RixSetResolution(rec, j->width, j->height);
        RixSetBpp(rec, j->bpp);
        if (o->dither >= 0) RixSetDithering(rec, o->dither);
        RixForceCompatibility(rec, o->compatible ? RIX_TRUE : RIX_FALSE);
        RixAssignVideoSource(rec, on_video_source);
    }
    RixSetFrameRate(rec, j->fps);
    RixSetKeepDuration(rec, o->keep_duration ? RIX_TRUE : RIX_FALSE);
    RixSetAudioFormat(rec, j->arate, j->achan, j->abits);
    if (j->sound_out) RixAssignAudioSource(rec, on_audio_source);
    RixAssignProgress(rec, on_progress);
    RixAssignError(rec, on_error);
    RixGetLastError(&e);
    /* The codec setters take the output's format, after its name is set. */
    if (e.Status == RIX_ST_OK && o->codec) {
        int32_t v;
        if (codec_value(o->codec, j->out_fmt, &v) != 0)
            return usage_error("unknown codec '%s' for %s (see --codecs %s)", o->codec, write_name(j->out_fmt),
                               write_name(j->out_fmt));
        RixSetCodec(rec, j->out_fmt, v);
        RixGetLastError(&e);
    }
    texts[0] = o->quality;
    texts[1] = o->data_rate;
    texts[2] = o->key_frames;
    for (k = 0; k < 3 && e.Status == RIX_ST_OK; ++k) {
        int32_t v;
        if (!texts[k]) continue;
        if (parse_int(texts[k], 0, INT32_MAX, &v) != 0) return usage_error("bad %s value '%s'", names[k], texts[k]);
        if (k == 0)
            RixSetQuality(rec, j->out_fmt, v);
        else if (k == 1)
            RixSetDataRate(rec, j->out_fmt, v);
        else
            RixSetKeyFrameRate(rec, j->out_fmt, v);
        RixGetLastError(&e);
    }
    if (e.Status != RIX_ST_OK) {
        RixMakeErrorStr(&e, message);
        fprintf(stderr, "%s: %s: %s\n", prog, o->output, message);
        return e.Status == RIX_ST_BADOUTPUT ? EXIT_BAD_OUTPUT : EXIT_FAILED;
    }
    return 0;
}

/* Runs the conversion with Ctrl-C turned into RixAbort; the exit code. */
static int convert(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    const char *out = j->vid_name[0] ? j->vid_name : j->aud_name;
    char message[ERROR_TEXT];
    struct sigaction sa, old_int, old_term;
    RixErrorRec e;
    int32_t status;
    int rc;

    memset(&conv, 0, sizeof conv);
    conv.job = j;
    conv.show = !o->quiet && (o->progress || isatty(STDERR_FILENO));
    conv.last_state = -1;
    conv.total_frames = (int32_t)(j->total_frames > INT32_MAX ? INT32_MAX : j->total_frames);
    conv.total_samples = (int32_t)(j->total_samples > INT32_MAX ? INT32_MAX : j->total_samples);
    conv.started = now_seconds();

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    /* Restarted system calls keep the library's file operations whole. */
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);

    status = RixConvert(rec);
    RixGetLastError(&e);
    RixMakeErrorStr(&e, message);
    progress_break();

    if (interrupts && (conv.aborted || status == RIX_ST_ABORTED)) {
        fprintf(stderr, "%s: interrupted; what was written is kept (%s)\n", prog, out);
        rc = EXIT_SIGNAL + (interrupt_signal ? (int)interrupt_signal : SIGINT);
    } else if (status == RIX_ST_OK) {
        rc = conv.source_failed ? EXIT_FAILED : EXIT_DONE;
    } else {
        /* A source that failed has been named by the error callback. */
        if (status == RIX_ST_BADOUTPUT || !conv.source_failed) {
            if (status != RIX_ST_BADOUTPUT && conv.last_source[0])
                fprintf(stderr, "%s: %s: %s (while reading %s)\n", prog, out, message, conv.last_source);
            else
                fprintf(stderr, "%s: %s: %s\n", prog, out, message);
        }
        /* The stop the error callback asked for is a failure, not an abort. */
        rc = status == RIX_ST_BADOUTPUT                        ? EXIT_BAD_OUTPUT
             : status == RIX_ST_ABORTED && !conv.source_failed ? EXIT_ABORTED
                                                               : EXIT_FAILED;
    }
    sigaction(SIGINT, &old_int, NULL);
    sigaction(SIGTERM, &old_term, NULL);
    return rc;
}

static int run_convert(const Options *o)
{
    Job j;
    RixRec *rec = NULL;
    int rc, i;

    memset(&j, 0, sizeof j);
    j.o = o;
    j.ranged = o->start.set || o->length.set;
    rc = check_outputs(&j);
    if (rc) return rc;
    j.vlist = RixListAlloc();
    j.alist = RixListAlloc();
    j.xlist = RixListAlloc();
    if (!j.vlist || !j.alist || !j.xlist) {
        fprintf(stderr, "%s: the library cannot allocate a file list\n", prog);
        rc = EXIT_FAILED;
        goto done;
    }
    rc = collect_inputs(&j);
    if (rc) goto done;
    choose_defaults(&j);
    if (!j.sound_only) {
        rc = plan_pictures(&j);
        if (rc) goto done;
    }
    rc = plan_sound(&j);
    if (rc) goto done;

    /* The totals of the progress line: the file lists' own counts, unless
     * ranges or sequences make the plan differ from the lists. */
    if (!j.ranged && !j.expanded && !j.sound_only) j.total_frames = RixListGetFrameCount(j.vlist);
    if (!j.ranged && j.sound_out)
        j.total_samples = (j.sound_only || o->naudio == 0 ? RixListGetSampleCount(j.alist) : 0) +
                          RixListGetSampleCount(j.xlist) + j.silence;

    if (!j.sound_only && (j.out_flags & RIX_FF_STILL) && !name_has_number(o->output) && j.total_frames > 1)
        warn(o,
             "%s has no number in its name, so every frame overwrites it; name it like out0001%s for a "
             "numbered sequence",
             o->output, strrchr(o->output, '.') ? strrchr(o->output, '.') : "");

    rec = RixAlloc();
    if (!rec) {
        RixErrorRec e;
        char message[ERROR_TEXT];
        last_error_text(&e, message);
        fprintf(stderr, "%s: cannot allocate a conversion record: %s\n", prog, message);
        rc = EXIT_FAILED;
        goto done;
    }
    rc = setup_record(&j, rec);
    if (rc == 0) rc = convert(&j, rec);

done:
    RixFree(rec);
    for (i = 0; i < j.nitems; ++i) free(j.items[i].name);
    free(j.items);
    free(j.spans);
    free(j.video);
    free(j.audio);
    RixListFree(j.vlist);
    RixListFree(j.alist);
    RixListFree(j.xlist);
    return rc;
}

int main(int argc, char **argv)
{
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc != 0) {
        free(o.inputs);
        free(o.audio);
        return rc;
    }
    if (o.log) {
        /* A bare name would go next to the program; keep it in the current folder. */
        const size_t n = strlen(o.log) + 3;
        char *path = xmalloc(n);
        FILE *probe;
        snprintf(path, n, "%s%s", strchr(o.log, '/') ? "" : "./", o.log);
        probe = fopen(path, "a");
        if (!probe) {
            fprintf(stderr, "%s: cannot write the log %s: %s\n", prog, o.log, strerror(errno));
            free(path);
            free(o.inputs);
            free(o.audio);
            return EXIT_FAILED;
        }
        fclose(probe);
        RixLogStart(path);
        if (o.log_extra) RixLogExtra(RIX_TRUE);
        free(path);
    }
    switch (o.mode) {
    case MODE_HELP:
        help();
        rc = fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
        break;
    case MODE_VERSION:
        printf("rixconv %s (RIX %s)\n", RIXCONV_VERSION, RIXCONV_VERSION);
        break;
    case MODE_INFO:
        rc = run_info(&o);
        break;
    case MODE_FORMATS:
        rc = run_formats();
        break;
    case MODE_CODECS:
        rc = run_codecs(&o);
        break;
    default:
        rc = run_convert(&o);
        break;
    }
    if (o.log) RixLogStop();
    free(o.inputs);
    free(o.audio);
    return rc;
}
