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

/* A file named on the command line. */
typedef struct FileArg {
    const char *name;   /* as given, without a format prefix; "-" for a pipe */
    const char *format; /* -f FORMAT or the FORMAT: prefix; NULL: the extension tells */
} FileArg;

enum { OVERWRITE_ASK, OVERWRITE_YES, OVERWRITE_NEVER };

/* The library's image functions, applied to every frame in the order given. */
enum ImageOpKind {
    OP_GAMMA,
    OP_BRIGHTNESS,
    OP_CONTRAST,
    OP_WHITE_BALANCE,
    OP_SHARPEN,
    OP_BLUR,
    OP_EDGES,
    OP_EMBOSS,
    OP_DEINTERLACE,
    OP_BORDER
};

typedef struct ImageOp {
    enum ImageOpKind kind;
    double v[4];    /* red, green, blue; the four borders; field and copy */
    int32_t colour; /* of a border */
} ImageOp;

/* Where --text puts its caption: X,Y or a place named by the frame's edges. */
enum TextPlace {
    TEXT_AT_XY,
    TEXT_AT_TOP_LEFT,
    TEXT_AT_TOP,
    TEXT_AT_TOP_RIGHT,
    TEXT_AT_LEFT,
    TEXT_AT_CENTER,
    TEXT_AT_RIGHT,
    TEXT_AT_BOTTOM_LEFT,
    TEXT_AT_BOTTOM,
    TEXT_AT_BOTTOM_RIGHT
};

typedef struct Options {
    enum Mode mode;
    FileArg *inputs;
    int ninputs;
    FileArg *audio;
    int naudio;
    FileArg out;                /* out.name NULL: no output given */
    FileArg aout;               /* --audio-out */
    const char *pending_format; /* -f waiting for the file it names */
    int overwrite;              /* OVERWRITE_* */
    int each;                   /* every input to its own output */
    const char *codecs_format;
    const char *generate;  /* what --generate writes */
    int32_t width, height; /* -s; 0: the largest input frame, or from the aspect */
    double size_percent;   /* -s N% */
    int32_t fit_w, fit_h;  /* --fit */
    int32_t pad_w, pad_h, pad_colour;
    int32_t crop_w, crop_h, crop_x, crop_y; /* --crop; crop_w 0: none */
    ImageOp *ops;
    int nops;
    /* --text: a caption drawn on every frame after the image functions */
    const char *text, *font;
    int32_t font_size; /* points; 0: 24 */
    int32_t text_colour, effect_colour;
    int text_colour_set;
    enum TextPlace text_place;
    int32_t text_x, text_y; /* TEXT_AT_XY; negative: from the right or bottom edge */
    int text_pos_set;
    int shadow, outline;
    int32_t bpp;    /* 0: the deepest input, 8 to 24 */
    int32_t dither; /* -1: the library's default (none) */
    double fps;     /* 0: the highest input rate, else 30 */
    int keep_duration, compatible;
    int dialog;                      /* --dialog: the output settings dialog before the run */
    int32_t arate, achannels, abits; /* 0: from the sound sources */
    const char *codec, *quality, *data_rate, *key_frames;
    Range start, length;
    int reverse, sequence;
    const char *log;
    int log_extra;
    int json;
    int progress; /* 1: forced on */
    int quiet, verbose;
    int progress_fd; /* -1: none */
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
/* One to max numbers separated by commas. */
int parse_values(const char *text, double *v, int max, int *count);
/* A colour name (black, white, ...) or #RRGGBB as a library colour. */
int parse_colour(const char *text, int32_t *colour);
/* WxH, Wx, xH (the other side keeps the aspect, 0 here) or N%. */
int parse_size_spec(const char *text, int32_t *w, int32_t *h, double *percent);
/* WxH, both sides given. */
int parse_box(const char *text, int32_t *w, int32_t *h);
/* WxH+X+Y (+0+0 when left out). */
int parse_crop(const char *text, int32_t *w, int32_t *h, int32_t *x, int32_t *y);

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

/* JSON values: a string (bytes that are not UTF-8 taken as Latin-1), a
 * number (null when not finite), a flag. */
void json_string(FILE *f, const char *s);
void json_number(FILE *f, double v);
void json_bool(FILE *f, RixBool b);
/* Describes name; 0 when the library can read images or sound from it. */
int file_info(const char *name, RixFileInfo *info, int sequence);
/* 1 with the reason when name, or a match of the pattern, is longer as a
 * full path than the library keeps. */
int name_too_long(const char *name, char *out, size_t size);
/* Why name cannot be used, for a one-line message. */
void unreadable_reason(const char *name, char *out, size_t size);
/* The name at index of a file list, in a buffer of its own. */
char *list_name(RixList *list, int32_t index, size_t size);
/* The room RixListGetName needs for the names a pattern can produce. */
size_t list_name_room(const char *pattern);
int run_info(const Options *o);

/* ============================================================= files.c */

/* A file name split around its number: prefix, digits wide, suffix. */
typedef struct NamePattern {
    char *prefix, *suffix; /* %% already turned into % */
    int digits;            /* 0: no number pattern (prefix is the whole name) */
} NamePattern;

/* An input ready for the library: the name it opens and the name the user
 * knows. */
typedef struct PreparedInput {
    char *name;
    const char *shown;
    char *shown_copy;
    int sequence; /* a number pattern: the numbered sequence from name */
} PreparedInput;

/* An output as the user named it and as the library writes it. */
typedef struct Target {
    const char *shown;
    const RixFormatRow *row;
    int32_t fmt, flags;
    int still;    /* one image per file */
    int numbered; /* a numbered sequence: prefix + number + suffix */
    int digits;
    long first;
    char *prefix, *suffix;         /* the user's names (prefix alone when not numbered) */
    char *lib_prefix, *lib_suffix; /* the library's names, when moved */
    int moved;                     /* written under the library's names, then renamed or sent */
    int to_stdout;
    char *lib; /* the name handed to the library */
} Target;

/* A file's identity, to find an output that is an input. */
typedef struct FileId {
    unsigned long dev, ino;
} FileId;

/* target_check_member: the output exists and -n says to leave it. */
#define SKIP_OUTPUT (-1)

char *join3(const char *a, const char *b, const char *c);
char *member_name(const char *prefix, int digits, long number, const char *suffix);
/* Splits a %d or %0Nd pattern; -1 with the reason when the name cannot be a
 * numbered sequence. */
int parse_pattern(const char *name, NamePattern *p, char *why, size_t size);
void pattern_free(NamePattern *p);
/* The row of a table named by short name or extension. */
const RixFormatRow *format_named(int side, const char *text);
/* "bmp:name": 1 with the format and the name when the prefix names a format
 * of side. */
int split_format_prefix(const char *text, int side, const char **format, const char **name);
/* The name a message shows for a name handed to the library. */
const char *shown_name(const char *lib);
int prepare_input(const FileArg *arg, int slot, PreparedInput *in);
void input_free(PreparedInput *in);
int target_resolve(const FileArg *arg, Target *t);
/* Fixes the library's name once the number of frames is known. */
void target_plan(Target *t, int64_t frames);
/* Member k (0-based) of the user's names, or of the library's with lib. */
char *target_member(const Target *t, int lib, long k);
int target_check_folder(const Target *t);
/* Member k against the overwrite rules and the inputs: 0, SKIP_OUTPUT or an
 * exit code. */
int target_check_member(const Target *t, long k, const FileId *inputs, int ninputs, int overwrite);
/* Renames or sends what the library wrote; the bytes written. */
int target_finish(const Target *t, int64_t *bytes);
/* The bytes of the first members of an output written in place. */
int64_t target_size(const Target *t, int64_t members);
void target_free(Target *t);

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
    Target out, aout;
    int has_aout;
    PreparedInput *prepared; /* the inputs, then the --audio files */
    int nprepared;
    FileId *ids; /* of the inputs, to keep them from being outputs */
    int nids;
    int64_t out_frames; /* frames the output is planned to get */
    int geometry;       /* the video function crops, fits or pads every frame */
    TextStyle *caption; /* the style of --text, and the size its picture covers */
    int32_t caption_w, caption_h;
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

/* ============================================================ frames.c */

/* The size of a w x h picture fitted into a box, enlarging it if need be. */
void fit_in_box(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t *fit_w, int32_t *fit_h);
/* The style of --text with the size of the caption; 0 or an exit code. */
int caption_prepare(Job *j);
/* The video function: crop, box, the image functions of the options and the
 * caption. */
void RIXAPI on_video_function(RixRec *rec, Qimg *img, int32_t frame);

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
    int frame_failed; /* an image function failed on a frame */
    int summary;      /* give the summary line at the end */
    int width;        /* of the terminal */
    int32_t state;    /* the record's state at the last report */
    double pass_started;
    double last_fraction;
    int palette_pass; /* the palette pass has run */
    int32_t palette_frames, saved_frames, saved_samples;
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
/* Before and after RixConvert: the progress state, the summary line and the
 * last block of --progress-fd. */
void progress_start(const Job *j);
void progress_end(int ok, int64_t bytes);

#endif /* RIXCONV_H */
