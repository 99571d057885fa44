/*
 * rixconv - the command-line front end of the RIX media conversion library.
 *
 * Everything is done through the public C interface of rix.h, exactly as any
 * host program could: the inputs are expanded by the library's file lists,
 * every input file becomes one source block handed out by the source
 * callbacks, and RixConvert does the conversion.  rixconv itself only plans
 * the blocks, shows progress and turns the status into an exit code.
 *
 * The program is strict C99 on POSIX, in a few files by role:
 *   options.c   the option table: parsing, --help, the manual page's option
 *               list and the shell completion all come from it
 *   formats.c   the library's format tables (RixGetFormatRow), --formats,
 *               --codecs and the --codec names
 *   info.c      --info as text and as JSON
 *   plan.c      inputs, defaults and the source blocks of one conversion
 *   convert.c   the conversion record, its callbacks and the run
 *   progress.c  the progress line, Ctrl-C
 *   common.c    messages, number parsing, allocation
 *   main.c      the modes
 */
#ifndef RIXCONV_H
#define RIXCONV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

#if defined(__GNUC__)
#  define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#  define PRINTF_LIKE(f, a)
#endif

extern const char *prog;

/* ============================================================ options */

enum Mode { MODE_CONVERT, MODE_INFO, MODE_FORMATS, MODE_CODECS, MODE_HELP, MODE_VERSION, MODE_GENERATE };

/* A position or length: frames (sample frames for sound) or, with an "s"
 * suffix, seconds. */
typedef struct Range {
    int set;
    int seconds;
    double value;
} Range;

typedef struct Options {
    enum Mode mode;
    const char **inputs;
    int ninputs;
    const char **audio;
    int naudio;
    const char *output;
    const char *audio_out;
    const char *codecs_format;
    const char *generate;  /* what --generate writes */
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

/* Parses argv into o; returns 0 or an exit code. */
int parse_args(int argc, char **argv, Options *o);
void options_free(Options *o);
void help(FILE *to);
void usage_line(FILE *to);
/* The option list of the manual page (roff) or the bash completion script,
 * from the same table as --help. */
int generate(const char *what, FILE *to);

/* ============================================================ common.c */

void *xmalloc(size_t n);
void *xrealloc(void *p, size_t n);
char *xstrdup(const char *s);
double now_seconds(void);

/* The message of a status record, in the library's words. */
void status_text(int32_t status, char *buffer);
/* The status of the last call and its message. */
void last_error_text(RixErrorRec *e, char *buffer);

int usage_error(const char *fmt, ...) PRINTF_LIKE(1, 2);
void warn(const Options *o, const char *fmt, ...) PRINTF_LIKE(2, 3);

int is_pattern(const char *s);
int parse_int(const char *text, long lo, long hi, int32_t *out);
int parse_size(const char *text, int32_t *w, int32_t *h);
int parse_rate(const char *text, double *out);
int parse_range(const char *text, Range *r);

/* =========================================================== formats.c */

enum { SIDE_READ = 1, SIDE_WRITE = 2 };

/* The read (SIDE_READ) or write table as the library lists it. */
int format_count(int side);
const RixFormatRow *format_row(int side, int index);
/* The write-table row of a format; NULL when it has none. */
const RixFormatRow *format_write_row(int32_t id);
int32_t write_flags(int32_t fmt);
const char *write_name(int32_t fmt);
/* "still", "movie" or "sound", and what the format holds. */
const char *format_kind(int32_t flags);
const char *format_holds(int32_t flags);
/* A writable format named by extension, short name or identifier. */
int32_t format_by_name(const char *text);
/* Resolves a --codec value for format fmt; -1 when it names nothing. */
int codec_value(const char *text, int32_t fmt, int32_t *value);
int run_formats(void);
int run_codecs(const Options *o);

/* ============================================================== info.c */

/* Describes name; 0 when the library can read images or sound from it. */
int file_info(const char *name, RixFileInfo *info, int sequence);
/* Why name cannot be used, for a one-line message. */
void unreadable_reason(const char *name, char *out, size_t size);
/* The name at index of a file list, in a buffer of its own. */
char *list_name(RixList *list, int32_t index, size_t size);
/* The room RixListGetName needs for the names a pattern can produce. */
size_t list_name_room(const char *pattern);
int run_info(const Options *o);

/* ============================================================== plan.c */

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

/* The last group of digits of the file-name part, where numbered sequences
 * keep their number: its offset in name, its width and its value. */
int split_number(const char *name, size_t *num_at, size_t *digits, long *number);
/* Checks the output names; nothing is read for an output that cannot be
 * written.  Returns 0 or an exit code. */
int check_outputs(Job *j);
/* Expands and describes the inputs and the --audio files. */
int collect_inputs(Job *j);
/* What is not given follows the inputs. */
void choose_defaults(Job *j);
int plan_pictures(Job *j);
int plan_sound(Job *j);
/* The whole plan: outputs, inputs, defaults, blocks and totals. */
int plan_job(Job *j);
void job_free(Job *j);

/* =========================================================== convert.c */

int run_convert(const Options *o);

/* ========================================================== progress.c */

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

extern Conversion conv;

/* Ctrl-C and SIGTERM become a request that the callbacks turn into RixAbort. */
void signals_catch(void);
void signals_restore(void);
int interrupted(void);
int interrupt_exit_code(void);
/* Asks the library to stop when an interrupt has come; call it from inside a
 * callback, on the library's thread. */
void check_interrupt(RixRec *rec);
/* Ends the progress line so that a message starts on a line of its own. */
void progress_break(void);
void RIXAPI on_progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples);

#endif /* RIXCONV_H */
