/* --info: what the library reads of each file, as aligned text or JSON. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rixconv.h"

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
void unreadable_reason(const char *name, char *out, size_t size)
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

int run_info(const Options *o)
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
