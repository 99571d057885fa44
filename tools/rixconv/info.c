/* --info: what the library reads of each file, as aligned text or JSON. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <glob.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rixconv.h"

/* Writes s as a JSON string; bytes that are not UTF-8 are taken as Latin-1. */
void json_string(FILE *f, const char *s)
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

void json_number(FILE *f, double v)
{
    if (!isfinite(v))
        fputs("null", f);
    else if (v == floor(v) && fabs(v) < 9e15)
        fprintf(f, "%.0f", v);
    else
        fprintf(f, "%.17g", v);
}

void json_bool(FILE *f, RixBool b)
{
    fputs(b ? "true" : "false", f);
}

/* The short name of the format a file was described as. */
static const char *short_format_name(const char *full)
{
    int side, i;
    for (side = SIDE_READ; side <= SIDE_WRITE; ++side)
        for (i = 0; i < format_count(side); ++i)
            if (!strcmp(format_row(side, i)->FullName, full)) return format_row(side, i)->ShortName;
    return "";
}

static void json_key(FILE *f, int indent, const char *key)
{
    fprintf(f, ",\n%*s\"%s\": ", indent, "", key);
}

/* The start of a stream's object: 1 when the stream is there, else its
 * value is null. */
static int json_stream(FILE *f, const char *key, RixBool has, const char *codec, RixBool readable)
{
    json_key(f, 4, key);
    if (!has) {
        fputs("null", f);
        return 0;
    }
    fputs("{\n      \"codec_long_name\": ", f);
    json_string(f, codec);
    json_key(f, 6, "readable");
    json_bool(f, readable);
    return 1;
}

/* One file as a JSON object, with keys after FFprobe's: the format, then a
 * video and an audio object, null for a stream the file does not have. */
static void print_info_json(FILE *f, const RixFileInfo *in, const char *shown)
{
    const double duration = in->Duration > in->SndDuration ? in->Duration : in->SndDuration;
    fputs("  {\n    \"filename\": ", f);
    json_string(f, shown);
    json_key(f, 4, "format_name");
    json_string(f, short_format_name(in->FormatName));
    json_key(f, 4, "format_long_name");
    json_string(f, in->FormatName);
    json_key(f, 4, "size");
    json_number(f, in->FileSize);
    json_key(f, 4, "duration");
    json_number(f, duration);
    if (json_stream(f, "video", in->HasVideo, in->VideoCodec, in->VideoReadable)) {
        fprintf(f, ",\n      \"width\": %d,\n      \"height\": %d", (int)in->Width, (int)in->Height);
        fprintf(f, ",\n      \"bits_per_pixel\": %d,\n      \"bytes_per_pixel\": %d", (int)in->BitsPerPixel,
                (int)in->BytesPerPixel);
        fprintf(f, ",\n      \"nb_frames\": %d", (int)in->FrameCount);
        json_key(f, 6, "frame_rate");
        json_number(f, in->FrameRate);
        json_key(f, 6, "duration");
        json_number(f, in->Duration);
        json_key(f, 6, "decoded_size");
        json_number(f, in->VideoBytes);
        fputs("\n    }", f);
    }
    if (json_stream(f, "audio", in->HasAudio, in->AudioCodec, in->AudioReadable)) {
        json_key(f, 6, "sample_rate");
        json_number(f, in->SampleRate);
        fprintf(f, ",\n      \"channels\": %d,\n      \"bits_per_sample\": %d,\n      \"block_align\": %d",
                (int)in->Channels, (int)in->BitsPerSample, (int)in->BlockAlign);
        fprintf(f, ",\n      \"nb_samples\": %d", (int)in->SampleCount);
        json_key(f, 6, "duration");
        json_number(f, in->SndDuration);
        json_key(f, 6, "decoded_size");
        json_number(f, in->SndBytes);
        fputs("\n    }", f);
    }
    fputs("\n  }", f);
}

/* One file as aligned text: the format, then each stream as stored (its
 * compression) and as the library decodes it. */
static void print_info_text(FILE *f, const RixFileInfo *in, const char *shown)
{
    const char *brief = short_format_name(in->FormatName);
    fprintf(f, "%s\n", shown);
    fprintf(f, "  %-12s %s%s%s\n", "format", brief, *brief ? ", " : "", in->FormatName);
    fprintf(f, "  %-12s %.0f bytes\n", "file size", in->FileSize);
    if (in->HasVideo) {
        fprintf(f, "  %-12s %d x %d, stored as %s; decoded to %d bits per pixel in %d byte%s%s\n", "video",
                (int)in->Width, (int)in->Height, in->VideoCodec, (int)in->BitsPerPixel, (int)in->BytesPerPixel,
                in->BytesPerPixel == 1 ? "" : "s", in->VideoReadable ? "" : " (not readable)");
        fprintf(f, "  %-12s %d, %.3f per second, %.3f s, %.0f bytes decoded\n", "frames", (int)in->FrameCount,
                in->FrameRate, in->Duration, in->VideoBytes);
    } else {
        fprintf(f, "  %-12s none\n", "video");
    }
    if (in->HasAudio) {
        fprintf(f, "  %-12s stored as %s; decoded to %.0f Hz, %d channel%s, %d bits, %d byte%s per sample%s\n", "sound",
                in->AudioCodec, in->SampleRate, (int)in->Channels, in->Channels == 1 ? "" : "s", (int)in->BitsPerSample,
                (int)in->BlockAlign, in->BlockAlign == 1 ? "" : "s", in->AudioReadable ? "" : " (not readable)");
        fprintf(f, "  %-12s %d, %.3f s, %.0f bytes decoded\n", "samples", (int)in->SampleCount, in->SndDuration,
                in->SndBytes);
    } else {
        fprintf(f, "  %-12s none\n", "sound");
    }
}

/* Describes name; 0 when the library can read images or sound from it. */
int file_info(const char *name, RixFileInfo *info, int sequence)
{
    RixErrorRec e;
    memset(info, 0, sizeof *info);
    RixGetFileInfo(name, info, sequence ? RIX_TRUE : RIX_FALSE);
    RixGetLastError(&e);
    if (e.Status != RIX_ST_OK) return -1;
    return info->HasVideo || info->HasAudio ? 0 : -1;
}

/* Why name cannot be used, for a one-line message. */
/* The length of name as a full path, as the library's file lists keep it. */
static size_t full_length(const char *name)
{
    char cwd[4096];
    if (name[0] == '/' || !getcwd(cwd, sizeof cwd)) return strlen(name);
    return strlen(cwd) + 1 + strlen(name);
}

int name_too_long(const char *name, char *out, size_t size)
{
    glob_t g;
    size_t i, longest = full_length(name);
    /* A pattern's matches are as long as their names: look for them. */
    if (is_pattern(name) && glob(name, 0, NULL, &g) == 0) {
        for (i = 0; i < g.gl_pathc; ++i)
            if (full_length(g.gl_pathv[i]) > longest) longest = full_length(g.gl_pathv[i]);
        globfree(&g);
    }
    if (longest <= RIX_NAME_MAX) return 0;
    snprintf(out, size, "file name too long (%lu characters with its folder; the library keeps %d)",
             (unsigned long)longest, RIX_NAME_MAX);
    return 1;
}

void unreadable_reason(const char *name, char *out, size_t size)
{
    struct stat st;
    if (stat(name, &st) != 0)
        snprintf(out, size, "%s", errno == ENAMETOOLONG ? "file name too long" : strerror(errno));
    else if (S_ISDIR(st.st_mode))
        snprintf(out, size, "is a folder");
    else if (access(name, R_OK) != 0)
        snprintf(out, size, "%s", strerror(errno));
    else if (!name_too_long(name, out, size))
        snprintf(out, size, "not an image, movie or sound file that the library can read");
}

char *list_name(RixList *list, int32_t index, size_t size)
{
    char *buffer = xmalloc(size);
    RixListGetName(list, index, buffer);
    return buffer;
}

/* The room RixListGetName needs for the names a pattern can produce: the
 * folder part expanded to a full path plus one directory entry. */
size_t list_name_room(const char *pattern)
{
    return strlen(pattern) + 4096 + 512;
}

/* The files one --info argument names: the matches of a pattern, or the
 * file itself (a pipe or a forced format made ready for the library). */
static int info_names(const FileArg *arg, int slot, char ***names, int32_t *n, PreparedInput *in)
{
    int32_t k;
    *n = 0;
    *names = NULL;
    memset(in, 0, sizeof *in);
    if (is_pattern(arg->name) && !arg->format) {
        RixList *list = RixListAlloc();
        if (!list) {
            fprintf(stderr, "%s: the library cannot allocate a file list\n", prog);
            return EXIT_FAILED;
        }
        /* Filter 0: every file of a readable format, examined. */
        *n = RixListAdd(list, arg->name, 0);
        *names = xmalloc(sizeof(char *) * (size_t)(*n > 0 ? *n : 1));
        for (k = 0; k < *n; ++k) (*names)[k] = list_name(list, k, list_name_room(arg->name));
        RixListFree(list);
        if (*n == 0) {
            fprintf(stderr, "%s: %s: no readable file matches\n", prog, arg->name);
            return EXIT_NO_INPUT;
        }
        return 0;
    }
    k = prepare_input(arg, slot, in);
    if (k) return k;
    *names = xmalloc(sizeof(char *));
    (*names)[0] = xstrdup(in->name);
    *n = 1;
    return 0;
}

int run_info(const Options *o)
{
    int i, failed = 0, printed = 0;
    if (o->json) fputs("[", stdout);
    for (i = 0; i < o->ninputs; ++i) {
        char **names;
        int32_t n, k;
        PreparedInput in;
        const int rc = info_names(&o->inputs[i], i, &names, &n, &in);
        if (rc == EXIT_FAILED) return rc;
        if (rc) failed = 1;
        for (k = 0; k < n; ++k) {
            RixFileInfo info;
            const char *shown = shown_name(names[k]);
            if (file_info(names[k], &info, o->sequence || in.sequence) != 0) {
                char why[256];
                unreadable_reason(names[k], why, sizeof why);
                fprintf(stderr, "%s: %s: %s\n", prog, shown, why);
                failed = 1;
            } else if (o->json) {
                fputs(printed++ ? ",\n" : "\n", stdout);
                print_info_json(stdout, &info, shown);
            } else {
                if (printed++) putchar('\n');
                print_info_text(stdout, &info, shown);
            }
            free(names[k]);
        }
        free(names);
        input_free(&in);
    }
    if (o->json) fputs(printed ? "\n]\n" : "]\n", stdout);
    if (fflush(stdout) != 0) return EXIT_FAILED;
    return failed ? EXIT_NO_INPUT : EXIT_DONE;
}
