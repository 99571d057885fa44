/* Messages, number parsing and allocation shared by every part of rixconv. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "rixconv.h"

/* Holds the helpers that stand between the command line and the conversion code. The parsers
   return 0 or -1 and print nothing, so the caller can name the option at fault; those using strtol
   or strtod clear errno first and insist that the whole text is consumed. The allocators end the
   process when memory runs out, so their callers need no check. Messages go to stderr and begin
   with prog. */
const char *prog = "rixconv";

void *xmalloc(size_t n)
{
    /* malloc(0) may return NULL, which would be mistaken for lack of memory; one byte avoids that. */
    void *p = malloc(n ? n : 1);
    if (!p) {
        fprintf(stderr, "%s: out of memory\n", prog);
        exit(EXIT_FAILED);
    }
    return p;
}

void *xrealloc(void *p, size_t n)
{
    void *q = realloc(p, n ? n : 1);
    if (!q) {
        fprintf(stderr, "%s: out of memory\n", prog);
        exit(EXIT_FAILED);
    }
    return q;
}

char *xstrdup(const char *s)
{
    const size_t n = strlen(s) + 1;
    char *p = xmalloc(n);
    memcpy(p, s, n);
    return p;
}

/* Counts from an arbitrary start and does not jump when the system clock is set, so just the
   difference of two calls has a meaning. */
double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Wraps a bare status in a record with category and detail zero, as RixMakeErrorStr wants a full
   record. */
void status_text(int32_t status, char *buffer)
{
    RixErrorRec e;
    e.Status = status;
    e.Category = 0;
    e.Detail = 0;
    RixMakeErrorStr(&e, buffer);
}

void last_error_text(RixErrorRec *e, char *buffer)
{
    RixGetLastError(e);
    RixMakeErrorStr(e, buffer);
    /* Falls back to the number when the library has no text. buffer must have room for ERROR_TEXT
       bytes. */
    if (!buffer[0]) snprintf(buffer, ERROR_TEXT, "status %d", (int)e->Status);
}

/* Returns the exit status, so a caller can report and leave in one statement. */
int usage_error(const char *fmt, ...)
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

void warn(const Options *o, const char *fmt, ...)
{
    va_list ap;
    if (o->quiet) return;
    /* Called before the text, so that the warning does not run into a progress display. */
    progress_break();
    fprintf(stderr, "%s: warning: ", prog);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

/* The semicolon counts as well, so "a.bmp;b.bmp" is a pattern. */
int is_pattern(const char *s)
{
    return strpbrk(s, "*?;") != NULL;
}

/* lo and hi must themselves fit 32 bits, since the range test is what protects the cast. */
int parse_int(const char *text, long lo, long hi, int32_t *out)
{
    char *end;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return -1;
    *out = (int32_t)v;
    return 0;
}

int parse_size(const char *text, int32_t *w, int32_t *h)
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
int parse_rate(const char *text, double *out)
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
    /* "30000/1001" arrives here as v = 30000 and d = 1001, a rate of about 29.97. The negated test
       also refuses "nan". */
    if (*end || !(v > 0) || !isfinite(v / d) || v / d > 1000.0) return -1;
    *out = v / d;
    return 0;
}

/* "2.5s" gives seconds = 1 and value 2.5; "75" gives seconds = 0 and must be whole, so "2.5" is
   refused. r changes on success alone. */
int parse_range(const char *text, Range *r)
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

int parse_values(const char *text, double *v, int max, int *count)
{
    const char *p = text;
    int n = 0;
    for (;;) {
        char *end;
        double d;
        errno = 0;
        d = strtod(p, &end);
        /* n is compared with max before storing, so v cannot overrun. After a failure v may be
           partly filled, while *count is untouched; a trailing comma fails because no number
           follows it. */
        if (errno || end == p || !isfinite(d) || n == max) return -1;
        v[n++] = d;
        if (*end == '\0') break;
        if (*end != ',') return -1;
        p = end + 1;
    }
    *count = n;
    return 0;
}

int parse_colour(const char *text, int32_t *colour)
{
    static const struct {
        const char *name;
        int r, g, b;
    } names[] = {{"black", 0, 0, 0},    {"white", 255, 255, 255}, {"grey", 128, 128, 128}, {"gray", 128, 128, 128},
                 {"red", 255, 0, 0},    {"green", 0, 255, 0},     {"blue", 0, 0, 255},     {"yellow", 255, 255, 0},
                 {"cyan", 0, 255, 255}, {"magenta", 255, 0, 255}};
    int i;
    for (i = 0; i < COUNT_OF(names); ++i) {
        if (!strcasecmp(text, names[i].name)) {
            *colour = RixRGB(names[i].r, names[i].g, names[i].b);
            return 0;
        }
    }
    /* The digits are checked beforehand because strtol would also take a sign or blanks. */
    if (text[0] == '#' && strlen(text) == 7 && strspn(text + 1, "0123456789abcdefABCDEF") == 6) {
        const long v = strtol(text + 1, NULL, 16);
        *colour = RixRGB((int32_t)(v >> 16 & 255), (int32_t)(v >> 8 & 255), (int32_t)(v & 255));
        return 0;
    }
    return -1;
}

/* "W", "" (left out) or "N%": one side of a size. */
static int parse_side(const char *text, size_t n, int32_t *side)
{
    char buffer[16];
    int32_t v;
    if (n == 0) {
        *side = 0;
        return 0;
    }
    if (n >= sizeof buffer) return -1;
    /* The left side is followed by the x and not by a terminator, so it is copied before parsing. */
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    if (parse_int(buffer, 4, 4096, &v) != 0) return -1;
    *side = v;
    return 0;
}

/* "640x" gives 640 and 0, "x480" gives 0 and 480, and "50%" sets percent alone. A single "x"
   leaves both sides 0 and is refused. */
int parse_size_spec(const char *text, int32_t *w, int32_t *h, double *percent)
{
    const char *x = strpbrk(text, "xX");
    const size_t n = strlen(text);
    *w = *h = 0;
    *percent = 0;
    if (n > 1 && text[n - 1] == '%' && !x) {
        char *end;
        double p;
        errno = 0;
        p = strtod(text, &end);
        if (errno || end != text + n - 1 || !(p > 0) || p > 10000) return -1;
        *percent = p;
        return 0;
    }
    if (!x || parse_side(text, (size_t)(x - text), w) != 0 || parse_side(x + 1, strlen(x + 1), h) != 0) return -1;
    return *w || *h ? 0 : -1;
}

int parse_box(const char *text, int32_t *w, int32_t *h)
{
    /* The percentage goes into a throwaway variable; that form leaves both sides 0 and so fails
       here. */
    if (parse_size_spec(text, w, h, &(double){0}) != 0 || !*w || !*h) return -1;
    return 0;
}

/* The offset is optional but comes as a pair: "320x240" means offset 0, 0, while "320x240+10" is
   refused for want of the second plus. */
int parse_crop(const char *text, int32_t *w, int32_t *h, int32_t *x, int32_t *y)
{
    char *end;
    long a, b, c = 0, d = 0;
    errno = 0;
    a = strtol(text, &end, 10);
    if (errno || end == text || (*end != 'x' && *end != 'X')) return -1;
    text = end + 1;
    b = strtol(text, &end, 10);
    if (errno || end == text) return -1;
    if (*end == '+') {
        text = end + 1;
        c = strtol(text, &end, 10);
        if (errno || end == text || *end != '+') return -1;
        text = end + 1;
        d = strtol(text, &end, 10);
        if (errno || end == text) return -1;
    }
    if (*end || a < 1 || a > 65535 || b < 1 || b > 65535 || c < 0 || c > 65535 || d < 0 || d > 65535) return -1;
    *w = (int32_t)a;
    *h = (int32_t)b;
    *x = (int32_t)c;
    *y = (int32_t)d;
    return 0;
}
