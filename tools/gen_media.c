/*
 * gen_media - writes the test media of the demonstration and the CLI tests:
 * a numbered run of 24-bit BMP frames showing a moving test pattern, and a
 * 16-bit PCM WAV tone.  It writes the files itself, byte by byte, so that the
 * media do not depend on the library they are meant to test.
 *
 *   gen_media [-n FRAMES] [-s WxH] [-t SECONDS] [-r RATE] [-c CHANNELS]
 *             [-f HZ] [--prefix NAME] [--no-frames] [--no-tone] DIR
 *
 * Defaults: 90 frames (3 seconds at 30 frames per second) of 320x240 named
 * DIR/frame0001.bmp, DIR/frame0002.bmp, ..., and DIR/tone.wav, 3 seconds of
 * a 440 Hz sine at 44100 Hz stereo.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Turns the command line into a run of BMP frames and one WAV tone. main reads the options,
   creates DIR, calls write_bmp once per frame and then write_wav, building each path in one shared
   buffer. Both writers fill a header through put16 and put32, which fix the byte order on any
   host, and pass it and the data to write_all. A writer prints its own message and returns -1;
   main then stops with status 73, leaving the files already written in place. Bad usage gives 64,
   and 71 means the path buffer could not be allocated. */
#define MAX_SIDE   4096
/* Above the four digits of the name pattern, where names simply grow: frame 10000 becomes
   frame10000.bmp, which sorts before frame9999.bmp in a plain listing. */
#define MAX_FRAMES 100000

static const char *prog = "gen_media";

/* Stores the low byte first and drops everything above 16 bits: 0x1234 becomes 34 12. */
static void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* A short count is treated as failure too. The message is printed here, so callers just pass the
   -1 on. */
static int write_all(FILE *f, const void *data, size_t n, const char *name)
{
    if (fwrite(data, 1, n, f) != n) {
        fprintf(stderr, "%s: cannot write %s: %s\n", prog, name, strerror(errno));
        return -1;
    }
    return 0;
}

/* fclose writes out what stdio still holds, so a full disk may show up here for the first time.
   The stream is gone either way and must not be closed again. */
static int close_file(FILE *f, const char *name)
{
    if (fclose(f) != 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", prog, name, strerror(errno));
        return -1;
    }
    return 0;
}

/* Eight colour bars, a grey ramp underneath and a white square that travels
 * diagonally, so that every frame differs and resampling, depth reduction and
 * ordering faults are visible.  Rows are written bottom-up, as BMP stores
 * them; row is the BMP row (0 = bottom). */
static void draw_row(uint8_t *out, int w, int h, int row, int frame, int frames)
{
    static const uint8_t bars[8][3] = {
        /* blue, green, red */
        {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0},
    };
    const int y = h - 1 - row; /* top-down coordinate */
    /* A fifth of the shorter side, plus one so that tiny frames still get a square: 320x240 gives
       49. It never exceeds the shorter side, so the spans below are not negative. */
    const int side = (w < h ? w : h) / 5 + 1;
    const int span_x = w - side, span_y = h - side;
    const int pos = frames > 1 ? frame : 0;
    /* Dividing by frames - 1 brings the last frame exactly to the far corner. For 90 frames of
       320x240 span_x is 271, so frame 45 has bx = 271 * 45 / 89 = 137 and frame 89 has 271, its
       right edge at 320. A single frame divides by 1 instead of 0. */
    const int den = frames > 1 ? frames - 1 : 1;
    const int bx = (int)((int64_t)span_x * pos / den);
    const int by = (int)((int64_t)span_y * pos / den);
    const int in_box_row = y >= by && y < by + side;
    int x;
    for (x = 0; x < w; ++x) {
        uint8_t *p = out + (size_t)x * 3;
        if (in_box_row && x >= bx && x < bx + side) {
            p[0] = p[1] = p[2] = 255;
        } else if (y < h * 2 / 3) {
            /* x is below w, so the index stays within 0..7: at width 320 each bar is 40 pixels
               wide and x = 319 gives 2552 / 320 = 7. */
            const uint8_t *c = bars[(int64_t)x * 8 / w];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        } else {
            /* The ramp moves with the frame number. */
            const uint8_t g = (uint8_t)(((int64_t)x * 255 / (w > 1 ? w - 1 : 1) + frame * 4) & 255);
            p[0] = p[1] = p[2] = g;
        }
    }
}

static int write_bmp(const char *name, int w, int h, int frame, int frames)
{
    /* BMP rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16, width 320
       needs 960 and stays there. */
    const size_t stride = ((size_t)w * 3 + 3) & ~(size_t)3;
    const uint64_t image = (uint64_t)stride * (uint64_t)h;
    uint8_t head[54];
    uint8_t *row;
    FILE *f;
    int y, rc = 0;

    /* Fields not set below must be zero, among them the reserved words, the compression (none) and
       the palette counts. */
    memset(head, 0, sizeof head);
    head[0] = 'B';
    head[1] = 'M';
    /* Size of the whole file; 320x240 gives 54 + 960 * 240 = 230454. With both sides at most 4096
       the sum fits 32 bits easily. */
    put32(head + 2, (uint32_t)(54 + image));
    /* The pixels start after the 14-byte file header and the 40-byte information header. */
    put32(head + 10, 54);
    put32(head + 14, 40);
    put32(head + 18, (uint32_t)w);
    /* A positive height declares the rows as bottom-up, which is the order the loop below writes
       them in. */
    put32(head + 22, (uint32_t)h);
    put16(head + 26, 1);
    put16(head + 28, 24);
    put32(head + 34, (uint32_t)image);
    put32(head + 38, 2835); /* 72 dpi */
    put32(head + 42, 2835);

    /* Zeroed because draw_row fills w * 3 bytes and leaves the padding alone; otherwise stray
       memory would reach the file. */
    row = calloc(1, stride);
    if (!row) {
        fprintf(stderr, "%s: out of memory\n", prog);
        return -1;
    }
    f = fopen(name, "wb");
    if (!f) {
        fprintf(stderr, "%s: cannot create %s: %s\n", prog, name, strerror(errno));
        free(row);
        return -1;
    }
    rc = write_all(f, head, sizeof head, name);
    /* Stops at the first failed write but still falls through to the close and the free. */
    for (y = 0; rc == 0 && y < h; ++y) {
        draw_row(row, w, h, y, frame, frames);
        rc = write_all(f, row, stride, name);
    }
    if (close_file(f, name) != 0) rc = -1;
    free(row);
    return rc;
}

static int write_wav(const char *name, double seconds, int rate, int channels, double hz)
{
    const uint32_t block = (uint32_t)channels * 2;
    /* The fraction is cut off. The defaults give 3 * 44100 = 132300 samples per channel, and at 4
       bytes for each stereo pair 529200 bytes. */
    const uint64_t samples = (uint64_t)(seconds * rate);
    const uint64_t bytes = samples * block;
    uint8_t head[44];
    int16_t buf[4096];
    /* Whole sample groups per buffer, 2048 for stereo, so that a group is never split between two
       writes. */
    const uint64_t per_buf = sizeof buf / sizeof buf[0] / (uint64_t)channels;
    uint64_t done = 0;
    FILE *f;
    int rc;

    /* The RIFF size field holds 36 + bytes and has 32 bits. The limits in main stay below this:
       3600 s at 192000 Hz in stereo is 2764800000 bytes. */
    if (bytes > 0xFFFFFFFFu - 36) {
        fprintf(stderr, "%s: the tone is too long for a WAV file\n", prog);
        return -1;
    }
    memcpy(head, "RIFF", 4);
    /* Counts what follows this field: the 44-byte header less its first 8 bytes, and the samples. */
    put32(head + 4, (uint32_t)(36 + bytes));
    memcpy(head + 8, "WAVEfmt ", 8);
    put32(head + 16, 16);
    put16(head + 20, 1); /* PCM */
    put16(head + 22, (uint32_t)channels);
    put32(head + 24, (uint32_t)rate);
    /* Bytes per second, 44100 * 4 = 176400 for the defaults. */
    put32(head + 28, (uint32_t)rate * block);
    put16(head + 32, block);
    put16(head + 34, 16);
    memcpy(head + 36, "data", 4);
    put32(head + 40, (uint32_t)bytes);

    f = fopen(name, "wb");
    if (!f) {
        fprintf(stderr, "%s: cannot create %s: %s\n", prog, name, strerror(errno));
        return -1;
    }
    /* The lengths in the header are final and nothing seeks back to correct them, so the loop has
       to deliver exactly samples * block bytes. */
    rc = write_all(f, head, sizeof head, name);
    while (rc == 0 && done < samples) {
        uint64_t n = samples - done, i;
        int c;
        if (n > per_buf) n = per_buf;
        for (i = 0; i < n; ++i) {
            /* Taken from the position in the whole tone, not in the buffer, so the wave continues
               smoothly from one buffer to the next. */
            const double t = (double)(done + i) / rate;
            /* A short fade at both ends avoids clicks. */
            const double edge = 0.01 * rate;
            double gain = 0.5;
            if ((double)(done + i) < edge) gain *= (double)(done + i) / edge;
            /* i is below n, so the unsigned difference is at least 1 and cannot wrap. At 44100 Hz
               the fade covers 441 samples; the first has gain 0 and the last 1/441 of the full
               gain. In a tone shorter than 20 ms both fades apply to the middle samples. */
            if ((double)(samples - done - i) < edge) gain *= (double)(samples - done - i) / edge;
            for (c = 0; c < channels; ++c) {
                /* Each channel a fifth above the previous one, so that swapped
                 * or dropped channels are audible. */
                const double f0 = hz * pow(1.5, c);
                /* The gain is at most 0.5, so the value stays within 16384 either way and fits 16
                   bits without clipping. */
                const long v = lround(gain * 32767.0 * sin(2.0 * 3.14159265358979323846 * f0 * t));
                const uint16_t u = (uint16_t)(int16_t)v;
                uint8_t *p = (uint8_t *)&buf[i * (uint64_t)channels + (uint64_t)c];
                p[0] = (uint8_t)u; /* little-endian whatever the host */
                p[1] = (uint8_t)(u >> 8);
            }
        }
        rc = write_all(f, buf, (size_t)(n * block), name);
        done += n;
    }
    if (close_file(f, name) != 0) rc = -1;
    return rc;
}

static void usage(FILE *to)
{
    fprintf(to,
            "usage: %s [options] DIR\n"
            "Writes test media into DIR (created when missing).\n"
            "  -n, --frames N      number of BMP frames (default 90; 0 writes none)\n"
            "  -s, --size WxH      frame size (default 320x240)\n"
            "  -t, --seconds S     length of the tone (default 3; 0 writes none)\n"
            "  -r, --rate HZ       sample rate of the tone (default 44100)\n"
            "  -c, --channels N    channels of the tone, 1 or 2 (default 2)\n"
            "  -f, --freq HZ       pitch of the first channel (default 440)\n"
            "      --prefix NAME   name of the frames before their number (default frame)\n"
            "      --no-frames     write only the tone\n"
            "      --no-tone       write only the frames\n"
            "Example: %s -n 300 -s 640x480 out/media\n",
            prog, prog);
}

/* errno has to be cleared first because strtol sets it on overflow but does not reset it. Empty
   text, trailing characters and values outside lo..hi give -1 and leave *out as it was. */
static int parse_long(const char *text, long lo, long hi, long *out)
{
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return -1;
    *out = v;
    return 0;
}

static int parse_double(const char *text, double lo, double hi, double *out)
{
    char *end;
    double v;
    errno = 0;
    v = strtod(text, &end);
    /* Written as a negated test so that "nan", which strtod accepts, is refused. */
    if (errno || end == text || *end || !(v >= lo && v <= hi)) return -1;
    *out = v;
    return 0;
}

/* WxH with both sides within 1..MAX_SIDE. */
static int parse_size(const char *text, long *w, long *h)
{
    char *end;
    long a, b;
    errno = 0;
    a = strtol(text, &end, 10);
    if (errno || end == text || (*end != 'x' && *end != 'X')) return -1;
    text = end + 1;
    b = strtol(text, &end, 10);
    /* Both sides are checked before either is stored, so a refused text such as "320x" keeps the
       previous size. */
    if (errno || end == text || *end || a < 1 || a > MAX_SIDE || b < 1 || b > MAX_SIDE) return -1;
    *w = a;
    *h = b;
    return 0;
}

int main(int argc, char **argv)
{
    long frames = 90, w = 320, h = 240, rate = 44100, channels = 2;
    double seconds = 3.0, hz = 440.0;
    const char *prefix = "frame";
    const char *dir = NULL;
    char *name;
    size_t name_size;
    long i;
    int k;

    for (k = 1; k < argc; ++k) {
        const char *a = argv[k];
        const char *v = k + 1 < argc ? argv[k + 1] : NULL;
        int bad = 0;
        if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
            usage(stdout);
            return 0;
        } else if (!strcmp(a, "--no-frames")) {
            /* Takes no value, hence the continue before the code that consumes one. Options act in
               order, so a later -n turns the frames on again. */
            frames = 0;
            continue;
        } else if (!strcmp(a, "--no-tone")) {
            seconds = 0;
            continue;
        } else if (a[0] == '-' && a[1]) {
            /* Comes before the option is recognised, so an unknown option in last place is
               reported as needing a value. A lone "-" does not get here and is taken as DIR. */
            if (!v) {
                fprintf(stderr, "%s: %s needs a value\n", prog, a);
                usage(stderr);
                return 64;
            }
            ++k;
            if (!strcmp(a, "-n") || !strcmp(a, "--frames")) {
                bad = parse_long(v, 0, MAX_FRAMES, &frames);
            } else if (!strcmp(a, "-s") || !strcmp(a, "--size")) {
                bad = parse_size(v, &w, &h);
            } else if (!strcmp(a, "-t") || !strcmp(a, "--seconds")) {
                bad = parse_double(v, 0, 3600, &seconds);
            } else if (!strcmp(a, "-r") || !strcmp(a, "--rate")) {
                bad = parse_long(v, 1000, 192000, &rate);
            } else if (!strcmp(a, "-c") || !strcmp(a, "--channels")) {
                bad = parse_long(v, 1, 2, &channels);
            } else if (!strcmp(a, "-f") || !strcmp(a, "--freq")) {
                bad = parse_double(v, 1, 20000, &hz);
            } else if (!strcmp(a, "--prefix")) {
                prefix = v;
                /* A slash would move the frames out of DIR. */
                bad = !*v || strchr(v, '/') != NULL;
            } else {
                fprintf(stderr, "%s: unknown option %s\n", prog, a);
                usage(stderr);
                return 64;
            }
            if (bad) {
                fprintf(stderr, "%s: bad value for %s: %s\n", prog, a, v);
                return 64;
            }
        } else if (!dir) {
            dir = a;
        } else {
            fprintf(stderr, "%s: only one DIR may be given\n", prog);
            usage(stderr);
            return 64;
        }
    }
    if (!dir) {
        usage(stderr);
        return 64;
    }
    /* An existing DIR is fine. Missing parent directories are not created, and a plain file of
       that name passes here and fails when the first output is opened. */
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: cannot create %s: %s\n", prog, dir, strerror(errno));
        return 73;
    }
    /* The 32 spare bytes cover the slash, up to six digits, the extension and the terminator, and
       also "/tone.wav". */
    name_size = strlen(dir) + strlen(prefix) + 32;
    name = malloc(name_size);
    if (!name) {
        fprintf(stderr, "%s: out of memory\n", prog);
        return 71;
    }
    for (i = 0; i < frames; ++i) {
        /* Names count from 1 while write_bmp gets the frame number from 0, which puts the square
           in its starting corner in the first file. */
        snprintf(name, name_size, "%s/%s%04ld.bmp", dir, prefix, i + 1);
        if (write_bmp(name, (int)w, (int)h, (int)i, (int)frames) != 0) {
            free(name);
            return 73;
        }
    }
    if (frames > 0)
        printf("%ld frames of %ldx%ld, 24 bits: %s/%s%04d.bmp ... %s/%s%04ld.bmp\n", frames, w, h, dir, prefix, 1, dir,
               prefix, frames);
    if (seconds > 0) {
        snprintf(name, name_size, "%s/tone.wav", dir);
        if (write_wav(name, seconds, (int)rate, (int)channels, hz) != 0) {
            free(name);
            return 73;
        }
        printf("%.3g s tone, %ld Hz, %ld channel%s, 16 bits: %s\n", seconds, rate, channels, channels > 1 ? "s" : "",
               name);
    }
    free(name);
    return 0;
}
