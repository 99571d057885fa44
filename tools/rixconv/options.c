/* The options of rixconv, in one table: the parser, --help, the option list
 * of the manual page and the bash completion are all made from it. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "rixconv.h"

/* A handler returns 0 to let parsing go on; another value ends parse_args, which hands that value
   to its caller. A switch gets an empty string here, not NULL. Several handlers (opt_text,
   opt_log, opt_format) keep the pointer they are given without copying the text, so the argument
   strings have to live as long as the Options. */
typedef int (*OptionHandler)(Options *o, const char *value);

/* Where a switch or a plain value lands in the options, as an offset into
 * Options plus one (0: nowhere). */
#define SETS_FLAG(field)  .flag = offsetof(Options, field) + 1
/* parse_args writes through a cast pointer that the compiler cannot check, so the field named here
   has to be a const char * and the one named in SETS_FLAG an int. A field of another type would
   still compile and have its neighbours overwritten or be set in part. */
#define KEEPS_TEXT(field) .text = offsetof(Options, field) + 1

/* Bits, so that a row can combine them, as the generate row does. */
enum {
    OPT_HIDDEN = 1, /* not listed in --help, the manual page or the completion */
    OPT_STOP = 2    /* the rest of the command line is not looked at */
};

/* One row of the table.  A row with a group title starts a group of options
 * (its help is the group's introduction); every other row is an option. */
typedef struct OptionDef {
    /* Rows carry either a group or a name. The lookups skip rows without a name, and the help and
       manual writers treat a row with a group as a heading. */
    const char *group;
    const char *name; /* the long name, without its dashes */
    char short_name;  /* 0: none */
    const char *arg;  /* the value's placeholder; NULL for a switch */
    /* Option rows that are not hidden need a help text, as help() and manual_options() print it
       without a test for NULL; a group row may leave it out. */
    const char *help; /* wrapped for --help and the manual page */
    /* May be NULL, as for --log and --version; the help and the manual page then leave the example
       out. */
    const char *example;
    /* Called after flag, text and mode have been applied, so a failing handler can leave Options
       partly changed; parsing ends then. */
    OptionHandler handle; /* checks and stores the value; or: */
    size_t flag;          /* an int that the switch sets to 1 */
    size_t text;          /* a string that keeps the value */
    /* Rows that do not name a mode hold zero here, and parse_args takes MODE_CONVERT to mean
       "leave the mode alone". That works as long as MODE_CONVERT is the zero value of the enum. */
    enum Mode mode;       /* the mode the option selects */
    /* NULL for an option with an arg makes the completion offer nothing after it. The words are
       printed between single quotes in the bash script, so they may not contain one. */
    const char *values;   /* completion: the words a value may be; "@file" a file name, "@format" a format */
    int flags;
} OptionDef;

/* ------------------------------------------------------------- handlers */

/* A file argument: "-f FORMAT" before it or a FORMAT: prefix forces its
 * format. */
static int file_arg(Options *o, const char *v, int side, FileArg *arg)
{
    /* What holds for an argument without a prefix: no format of its own, and the whole text as the
       name. */
    const char *format = NULL, *name = v;
    if (split_format_prefix(v, side, &format, &name) && o->pending_format)
        return usage_error("%s: -f %s and a format prefix name its format twice", v, o->pending_format);
    /* A pending -f serves one file and is then cleared: in "-f bmp a.dat b.dat" the format is
       forced on a.dat, while b.dat gets NULL. The clearing also lets check_modes find an -f that
       was followed by no file. */
    if (!format) format = o->pending_format;
    o->pending_format = NULL;
    /* Tested after the prefix is split off, so that a prefix with nothing behind it is refused as
       well as an empty argument. */
    if (!*name) return usage_error("a file name is empty");
    arg->name = name;
    arg->format = format;
    return 0;
}

static int opt_input(Options *o, const char *v)
{
    /* There is room for the entry because parse_args allocates one per argument. The count goes up
       even if file_arg refuses the name, which has no effect on the work since parsing ends there. */
    return file_arg(o, v, SIDE_READ, &o->inputs[o->ninputs++]);
}

static int opt_output(Options *o, const char *v)
{
    /* out.name doubles as the mark that an output was given; it is NULL from the memset in
       parse_args until file_arg fills it. */
    if (o->out.name) return usage_error("only one output may be given");
    /* file_arg would refuse an empty name too; the test here gives a message that says which name
       is meant. */
    if (!*v) return usage_error("the output name is empty");
    return file_arg(o, v, SIDE_WRITE, &o->out);
}

static int opt_format(Options *o, const char *v)
{
    /* The format waits in pending_format until file_arg uses it for an input, an output or a sound
       file. A second -f before that would silently drop the first, so "-f bmp -f tga x" is refused
       at the second -f. The name itself is not compared with the known formats here. */
    if (o->pending_format) return usage_error("-f %s names no file before -f %s", o->pending_format, v);
    o->pending_format = v;
    return 0;
}

static int opt_yes(Options *o, const char *v)
{
    (void)v;
    /* The two handlers test for each other's value, so the clash is found in either order, while
       repeating the same switch is accepted. */
    if (o->overwrite == OVERWRITE_NEVER) return usage_error("-y and -n exclude each other");
    o->overwrite = OVERWRITE_YES;
    return 0;
}

static int opt_no(Options *o, const char *v)
{
    (void)v;
    if (o->overwrite == OVERWRITE_YES) return usage_error("-y and -n exclude each other");
    o->overwrite = OVERWRITE_NEVER;
    return 0;
}

static int opt_size(Options *o, const char *v)
{
    /* check_modes looks at these three fields to tell whether -s was given, which relies on their
       being zero until this point. */
    if (parse_size_spec(v, &o->width, &o->height, &o->size_percent))
        return usage_error("bad size '%s' (WxH, Wx or xH each 4 to 4096, or N%%)", v);
    return 0;
}

static int opt_fit(Options *o, const char *v)
{
    /* A non-zero fit_w is what tells check_modes that --fit was given; --pad works the same way
       with pad_w. */
    if (parse_box(v, &o->fit_w, &o->fit_h)) return usage_error("bad --fit box '%s' (WxH, each 4 to 4096)", v);
    return 0;
}

static int opt_pad(Options *o, const char *v)
{
    /* The box is copied because parse_box needs a terminated string and the argument goes on after
       the colon. For "640x480:black" n is 7, box becomes "640x480" and the colour is parsed from
       "black". */
    char box[32];
    const char *colon = strchr(v, ':');
    const size_t n = colon ? (size_t)(colon - v) : strlen(v);
    /* Black is set anew on each call, so that a second --pad without a colour does not take over
       the colour of the first. */
    o->pad_colour = 0;
    /* Leaves one byte for the terminator: up to 31 characters fit. */
    if (n >= sizeof box) return usage_error("bad --pad box '%s'", v);
    memcpy(box, v, n);
    box[n] = '\0';
    if (parse_box(box, &o->pad_w, &o->pad_h) || (colon && parse_colour(colon + 1, &o->pad_colour)))
        return usage_error("bad --pad '%s' (WxH, each 4 to 4096, and :COLOUR, a name or #RRGGBB)", v);
    return 0;
}

static int opt_crop(Options *o, const char *v)
{
    /* The rectangle is stored without a comparison with a frame, as no frame size is at hand while
       the command line is read. */
    if (parse_crop(v, &o->crop_w, &o->crop_h, &o->crop_x, &o->crop_y))
        return usage_error("bad --crop '%s' (WxH+X+Y)", v);
    return 0;
}

/* The image functions: each adds a step to the frames' processing. */
static ImageOp *add_op(Options *o, enum ImageOpKind kind)
{
    /* Steps are appended in command-line order, and that order is the order of processing.
       Repeating an option adds a further step instead of replacing the first: "--blur --blur"
       gives two. The array holds argc entries and an image function takes up at least one
       argument, so it cannot run full. */
    ImageOp *op = &o->ops[o->nops++];
    /* parse_args does not clear the array. The zeros matter to the handlers that leave fields
       unset: --border without a colour relies on colour being 0, which is black. */
    memset(op, 0, sizeof *op);
    op->kind = kind;
    return op;
}

/* One value for all three channels, or red,green,blue, within lo..hi. */
static int channel_op(Options *o, enum ImageOpKind kind, const char *name, const char *v, double lo, double hi,
                      int one_allowed)
{
    /* The step is added before the value is checked. A bad value therefore leaves a half-filled
       step behind, and the error has to end the parsing, as parse_args sees to. */
    ImageOp *op = add_op(o, kind);
    int n = 0, i;
    /* Two values are refused because they fit neither form; a single one passes where one_allowed
       is set. */
    if (parse_values(v, op->v, 3, &n) != 0 || n == 2 || (n == 1 && !one_allowed))
        return usage_error("bad --%s '%s' (%sR,G,B)", name, v, one_allowed ? "one value or " : "");
    /* "--gamma 1.5" becomes 1.5, 1.5, 1.5, so later code can read three channels without knowing
       which form was typed. */
    if (n == 1) op->v[1] = op->v[2] = op->v[0];
    /* The comparison is written as "not inside" instead of "below or above" so that a NaN, for
       which both comparisons are false, is refused too. */
    for (i = 0; i < 3; ++i)
        if (!(op->v[i] >= lo && op->v[i] <= hi)) return usage_error("bad --%s '%s' (%g to %g)", name, v, lo, hi);
    return 0;
}

static int opt_gamma(Options *o, const char *v)
{
    /* Zero lies outside the range, so a step with a gamma of 0 cannot arise. */
    return channel_op(o, OP_GAMMA, "gamma", v, 0.01, 5.0, 1);
}

static int opt_brightness(Options *o, const char *v)
{
    return channel_op(o, OP_BRIGHTNESS, "brightness", v, -100, 100, 1);
}

static int opt_contrast(Options *o, const char *v)
{
    return channel_op(o, OP_CONTRAST, "contrast", v, -100, 100, 1);
}

static int opt_white_balance(Options *o, const char *v)
{
    /* The last argument is 0: the three levels have to be given one by one, and "--white-balance
       250" is refused. */
    return channel_op(o, OP_WHITE_BALANCE, "white-balance", v, 0, 255, 0);
}

static int opt_sharpen(Options *o, const char *v)
{
    (void)v;
    /* The filter has no parameters; the kind alone describes the step, and its values stay zero
       from add_op. */
    add_op(o, OP_SHARPEN);
    return 0;
}

static int opt_blur(Options *o, const char *v)
{
    (void)v;
    add_op(o, OP_BLUR);
    return 0;
}

static int opt_edges(Options *o, const char *v)
{
    (void)v;
    add_op(o, OP_EDGES);
    return 0;
}

static int opt_emboss(Options *o, const char *v)
{
    (void)v;
    add_op(o, OP_EMBOSS);
    return 0;
}

static int opt_deinterlace(Options *o, const char *v)
{
    /* In the finished step v[0] is 0 for the top field and 1 for the bottom one, and v[1] is 1
       when rows are to be repeated. "bottom,copy" gives 1 and 1. */
    ImageOp *op = add_op(o, OP_DEINTERLACE);
    const char *comma = strchr(v, ',');
    /* The length is compared along with the letters, so that "to" or "topmost" is not taken for
       "top". */
    const size_t n = comma ? (size_t)(comma - v) : strlen(v);
    if (n == 3 && !strncmp(v, "top", 3))
        op->v[0] = 0;
    else if (n == 6 && !strncmp(v, "bottom", 6))
        op->v[0] = 1;
    else
        return usage_error("bad --deinterlace '%s' (top or bottom, and ,copy)", v);
    /* A comma has to be followed by exactly "copy"; "top," leaves an empty rest and is refused. */
    if (comma && strcmp(comma + 1, "copy")) return usage_error("bad --deinterlace '%s' (top or bottom, and ,copy)", v);
    op->v[1] = comma != NULL;
    return 0;
}

static int opt_border(Options *o, const char *v)
{
    /* The finished step holds left, top, right and bottom in v[0] to v[3], whichever of the three
       forms was typed, and the colour beside them. */
    ImageOp *op = add_op(o, OP_BORDER);
    char sizes[64];
    const char *colon = strchr(v, ':');
    const size_t len = colon ? (size_t)(colon - v) : strlen(v);
    int n = 0, i;
    if (len >= sizeof sizes) return usage_error("bad --border '%s'", v);
    memcpy(sizes, v, len);
    sizes[len] = '\0';
    /* Three values are refused, as they match none of the forms. The colour is parsed only when
       there is a colon; otherwise it keeps the 0 from add_op. */
    if (parse_values(sizes, op->v, 4, &n) != 0 || (n != 1 && n != 2 && n != 4) ||
        (colon && parse_colour(colon + 1, &op->colour)))
        return usage_error("bad --border '%s' (N, X,Y or LEFT,TOP,RIGHT,BOTTOM, and :COLOUR)", v);
    /* The short forms are filled up in two steps: "8" first becomes 8,8 and then 8,8,8,8, while
       "4,10" becomes 4,10,4,10, the same on opposite sides. */
    if (n == 1) op->v[1] = op->v[0];
    if (n <= 2) {
        op->v[2] = op->v[0];
        op->v[3] = op->v[1];
    }
    /* The range is tested before the cast, so the conversion to int32_t is made only for values it
       can hold. The cast then finds fractions: 2.5 becomes 2 and no longer compares equal. A NaN
       fails the first comparison. */
    for (i = 0; i < 4; ++i)
        if (!(op->v[i] >= 0 && op->v[i] <= 4096 && op->v[i] == (int32_t)op->v[i]))
            return usage_error("bad --border '%s' (whole pixels, 0 to 4096)", v);
    return 0;
}

/* --text and its settings. */
static int opt_text(Options *o, const char *v)
{
    /* check_modes takes a non-NULL text as the sign that there is a caption, which an empty string
       would also satisfy. */
    if (!*v) return usage_error("the --text is empty");
    o->text = v;
    return 0;
}

static int opt_font_size(Options *o, const char *v)
{
    /* The lowest size is 1, which leaves 0 free to mean that --font-size was not given. */
    if (parse_int(v, 1, 1000, &o->font_size)) return usage_error("bad --font-size '%s' (points, 1 to 1000)", v);
    return 0;
}

static int opt_text_colour(Options *o, const char *v)
{
    /* The first colour is copied for its terminator: "red:blue" is split into "red" in first and
       "blue", which is read from the argument itself. */
    char first[32];
    const char *colon = strchr(v, ':');
    const size_t n = colon ? (size_t)(colon - v) : strlen(v);
    if (n < sizeof first) {
        memcpy(first, v, n);
        first[n] = '\0';
    }
    /* The length test comes first and ends the condition, so first is not read when it was left
       unfilled. Without a second colour effect_colour keeps its earlier value, 0 unless another
       --text-color changed it. */
    if (n >= sizeof first || parse_colour(first, &o->text_colour) ||
        (colon && parse_colour(colon + 1, &o->effect_colour)))
        return usage_error("bad --text-color '%s' (COLOUR or COLOUR:COLOUR, a name such as white or #RRGGBB)", v);
    /* The default colour is white, so the colour alone cannot tell check_modes that the option was
       used; this mark does. */
    o->text_colour_set = 1;
    return 0;
}

static int opt_text_pos(Options *o, const char *v)
{
    /* The order has to match that of enum TextPlace from TEXT_AT_TOP_LEFT on, because the index is
       added to that constant: "bottom", at index 7, gives TEXT_AT_TOP_LEFT + 7. Adding a place
       means changing both. */
    static const char *const places[] = {"top-left", "top",         "top-right", "left",        "center",
                                         "right",    "bottom-left", "bottom",    "bottom-right"};
    double xy[2];
    int i, n = 0;
    /* Needed because text_place starts out as TEXT_AT_BOTTOM, so its value does not show whether
       the user chose it. */
    o->text_pos_set = 1;
    for (i = 0; i < COUNT_OF(places); ++i) {
        /* Index 4 is "center"; the other spelling is accepted for the same place without a row
           that would shift the indexes behind it. */
        if (!strcmp(v, places[i]) || (i == 4 && !strcmp(v, "centre"))) {
            o->text_place = (enum TextPlace)(TEXT_AT_TOP_LEFT + i);
            return 0;
        }
    }
    if (parse_values(v, xy, 2, &n) != 0 || n != 2 || xy[0] != (int32_t)xy[0] || xy[1] != (int32_t)xy[1] ||
        xy[0] < -100000 || xy[0] > 100000 || xy[1] < -100000 || xy[1] > 100000)
        return usage_error("bad --text-pos '%s' (X,Y in pixels, or top-left, top, top-right, left, center, right, "
                           "bottom-left, bottom, bottom-right)",
                           v);
    o->text_place = TEXT_AT_XY;
    /* Values that get here are whole and within 100000 either way, so the casts lose nothing. A
       negative one is kept with its sign. */
    o->text_x = (int32_t)xy[0];
    o->text_y = (int32_t)xy[1];
    return 0;
}

static int opt_progress_fd(Options *o, const char *v)
{
    int32_t fd;
    /* F_GETFD changes nothing and fails for a number that is not an open descriptor, so a
       forgotten "3>file" in the shell shows up now and not in the middle of a conversion. The
       number is parsed first, which is why fd has a value when fcntl gets it. */
    if (parse_int(v, 0, 1 << 20, &fd) || fcntl(fd, F_GETFD) == -1)
        return usage_error("bad --progress-fd '%s' (an open file descriptor)", v);
    /* Stored after the test through a local variable, so the -1 that stands for "no descriptor" is
       not overwritten by a bad value. */
    o->progress_fd = fd;
    return 0;
}

static int opt_bpp(Options *o, const char *v)
{
    /* The range by itself would let depths such as 12 through; the comparisons after it narrow it
       to the five allowed values. They are reached only if parse_int succeeded. */
    if (parse_int(v, 8, 32, &o->bpp) || (o->bpp != 8 && o->bpp != 15 && o->bpp != 16 && o->bpp != 24 && o->bpp != 32))
        return usage_error("bad colour depth '%s' (8, 15, 16, 24 or 32)", v);
    return 0;
}

static int opt_dither(Options *o, const char *v)
{
    /* The position in this list is the stored value: none is 0, lite 1, heavy 2. As 0 is a real
       choice, parse_args starts dither at -1 to mean that nothing was chosen. */
    static const char *const modes[] = {"none", "lite", "heavy"};
    int i;
    for (i = 0; i < COUNT_OF(modes); ++i) {
        if (!strcmp(v, modes[i])) {
            o->dither = i;
            return 0;
        }
    }
    return usage_error("bad dithering '%s' (none, lite or heavy)", v);
}

static int opt_fps(Options *o, const char *v)
{
    /* The rate is parsed in a helper of its own because it may be a fraction, such as 30000/1001. */
    if (parse_rate(v, &o->fps)) return usage_error("bad frame rate '%s'", v);
    return 0;
}

static int opt_audio(Options *o, const char *v)
{
    if (!*v) return usage_error("the --audio name is empty");
    /* Goes through file_arg like an input, so a preceding -f or a format prefix applies to sound
       files too. The entries keep their command-line order, and the array has one entry per
       argument, so it cannot run full. */
    return file_arg(o, v, SIDE_READ, &o->audio[o->naudio++]);
}

static int opt_audio_out(Options *o, const char *v)
{
    if (!*v) return usage_error("the --audio-out name is empty");
    /* SIDE_WRITE has the format prefix looked up among the formats that can be written; with
       --audio, which is read, it is SIDE_READ. */
    return file_arg(o, v, SIDE_WRITE, &o->aout);
}

static int opt_audio_format(Options *o, const char *v)
{
    /* The text is cut up in place below, so the work is done on a copy and the argument stays
       whole for the error messages, which quote it. */
    char copy[64];
    char *a, *b;
    /* This bound is what lets the strcpy below go without a length: up to 63 characters and the
       terminator fit. */
    if (strlen(v) >= sizeof copy) return usage_error("bad sound format '%s'", v);
    strcpy(copy, v);
    a = strchr(copy, ':');
    b = a ? strchr(a + 1, ':') : NULL;
    /* Both colons are required. "22050:1:8" is then cut into "22050" in copy, "1" at a and "8" at
       b. */
    if (!a || !b) return usage_error("bad sound format '%s' (RATE:CHANNELS:BITS)", v);
    *a++ = '\0';
    *b++ = '\0';
    /* parse_int limits the bits to 8 to 16, and the last two comparisons leave just the ends of
       that range. */
    if (parse_int(copy, 1000, 192000, &o->arate) || parse_int(a, 1, 2, &o->achannels) ||
        parse_int(b, 8, 16, &o->abits) || (o->abits != 8 && o->abits != 16))
        return usage_error("bad sound format '%s' (rate 1000 to 192000, 1 or 2 channels, 8 or 16 bits)", v);
    return 0;
}

static int opt_start(Options *o, const char *v)
{
    /* Frames and seconds share one field; which of the two was meant is kept by parse_range in
       start itself, since a conversion to frames needs a rate that is not known yet. */
    if (parse_range(v, &o->start)) return usage_error("bad start '%s' (frames, or seconds with 's')", v);
    return 0;
}

static int opt_length(Options *o, const char *v)
{
    if (parse_range(v, &o->length)) return usage_error("bad length '%s' (frames, or seconds with 's')", v);
    return 0;
}

static int opt_log(Options *o, const char *v)
{
    if (!*v) return usage_error("the log name is empty");
    /* Only the name is kept. The log is started by main after the whole command line has been
       accepted, so a usage error does not create the file. */
    o->log = v;
    return 0;
}

/* ---------------------------------------------------------------- table */

static const OptionDef options[] = {
    {.group = "Files"},
    {.name = "output",
     .short_name = 'o',
     .arg = "FILE",
     .help = "the output file (required); its extension selects the format, a number in a still image's name or a "
             "%04d pattern makes a numbered sequence, - writes to standard output (with -f)",
     .example = "rixconv clip.avi -o 'frames%04d.bmp'",
     .handle = opt_output,
     .values = "@file"},
    {.name = "format",
     .short_name = 'f',
     .arg = "FORMAT",
     .help = "the format of the file named next (an input or the output), by short name or extension, for a name "
             "whose extension does not say it; FORMAT:NAME does the same",
     .example = "rixconv -f bmp scan.dat -f bmp -o - > scan.bmp",
     .handle = opt_format,
     .values = "@format"},
    {.name = "overwrite",
     .short_name = 'y',
     .help = "replace outputs that exist (without -y or -n an existing output stops rixconv before any work)",
     .example = "rixconv -y in.bmp -o out.bmp",
     .handle = opt_yes},
    {.name = "no-overwrite",
     .short_name = 'n',
     .help = "leave outputs that exist alone and skip their conversion",
     .example = "rixconv -n --each 'in/*.bmp' -o 'small/%n.bmp'",
     .handle = opt_no},
    {.name = "each",
     .help = "convert every input to an output of its own, named by the output with %n for the input's base name, "
             "as mogrify does",
     .example = "rixconv --each 'shots/*.bmp' -s 50% -o 'small/%n.bmp'",
     SETS_FLAG(each)},

    {.group = "Output pictures"},
    {.name = "size",
     .short_name = 's',
     .arg = "WxH",
     .help = "frame size, 4 to 4096 each; with one side left out (160x, x120) the other keeps the aspect, N% "
             "scales both (default: the largest input frame, by area); frames of other sizes are resampled",
     .example = "rixconv in.bmp -s 160x -o out.bmp",
     .handle = opt_size},
    {.name = "fit",
     .arg = "WxH",
     .help = "the largest size that fits inside the box and keeps the aspect, as RixImgShowInRect computes it "
             "with enlarging",
     .example = "rixconv 'f*.bmp' --fit 320x320 -o f0001.bmp",
     .handle = opt_fit},
    {.name = "pad",
     .arg = "WxH[:COLOUR]",
     .help = "frames of exactly WxH: each picture fitted inside, keeping its aspect, and centred on bars of COLOUR "
             "(a name such as black or white, or #RRGGBB; default black)",
     .example = "rixconv clip.avi --pad 640x480:black -o boxed.avi",
     .handle = opt_pad},
    {.name = "crop",
     .arg = "WxH+X+Y",
     .help = "cut the rectangle of WxH pixels at X,Y out of every frame before it is scaled",
     .example = "rixconv in.bmp --crop 100x80+10+20 -o part.bmp",
     .handle = opt_crop},
    {.name = "bpp",
     .arg = "BITS",
     .help = "colour depth 8, 15, 16, 24 or 32 (default: the deepest input, at most 24); with 8 the library first "
             "builds one palette for all frames; a format that cannot store a depth writes the nearest one it can",
     .example = "rixconv 'f*.bmp' --bpp 8 -o pal0001.bmp",
     .handle = opt_bpp,
     .values = "8 15 16 24 32"},
    {.name = "dither",
     .arg = "MODE",
     .help = "dithering when frames are reduced to 8 bits: none, lite or heavy (default none)",
     .example = "rixconv 'f*.bmp' --bpp 8 --dither heavy -o d0001.bmp",
     .handle = opt_dither,
     .values = "none lite heavy"},
    {.name = "fps",
     .arg = "RATE",
     .help = "output frames per second, also as a fraction N/D (default: the highest input rate, else 30)",
     .example = "rixconv clip.avi --fps 30000/1001 -o out.avi",
     .handle = opt_fps},
    {.name = "keep-duration",
     .help = "repeat or drop frames so that every input keeps its duration at the output rate",
     .example = "rixconv clip15.avi --fps 30 --keep-duration -o out.avi",
     SETS_FLAG(keep_duration)},
    {.name = "compatible",
     .help = "enlarge frame sizes to the next multiples of 16",
     .example = "rixconv in.bmp -s 100x100 --compatible -o out.bmp",
     SETS_FLAG(compatible)},
    {.name = "dialog",
     .help = "review the output settings in the library's dialog before converting: size, colour depth, dithering "
             "and the codec, with a preview of the inputs; Cancel ends without writing (needs a display)",
     .example = "rixconv 'f*.bmp' --dialog -o out.avi",
     SETS_FLAG(dialog)},

    {.group = "Image functions",
     .help = "The library's image functions, applied to every frame after its size is set, in the order given."},
    {.name = "gamma",
     .arg = "G|R,G,B",
     .help = "gamma correction, 0.01 to 5 (1 changes nothing)",
     .example = "rixconv in.bmp --gamma 1.5 -o bright.bmp",
     .handle = opt_gamma},
    {.name = "brightness",
     .arg = "N|R,G,B",
     .help = "brightness, -100 to 100",
     .example = "rixconv in.bmp --brightness 20 -o out.bmp",
     .handle = opt_brightness},
    {.name = "contrast",
     .arg = "N|R,G,B",
     .help = "contrast, -100 to 100",
     .example = "rixconv in.bmp --contrast 30,30,0 -o out.bmp",
     .handle = opt_contrast},
    {.name = "white-balance",
     .arg = "R,G,B",
     .help = "white balance: the levels, 0 to 255, measured in an area that ought to be white",
     .example = "rixconv in.bmp --white-balance 250,240,200 -o out.bmp",
     .handle = opt_white_balance},
    {.name = "sharpen",
     .help = "the sharpening filter",
     .example = "rixconv in.bmp --sharpen -o out.bmp",
     .handle = opt_sharpen},
    {.name = "blur", .help = "the softening filter", .example = "rixconv in.bmp --blur -o out.bmp", .handle = opt_blur},
    {.name = "edges",
     .help = "the edge-finding filter",
     .example = "rixconv in.bmp --edges -o out.bmp",
     .handle = opt_edges},
    {.name = "emboss",
     .help = "the edge-enhancing filter, the library's relief of the picture's edges",
     .example = "rixconv in.bmp --emboss -o out.bmp",
     .handle = opt_emboss},
    {.name = "deinterlace",
     .arg = "FIELD[,copy]",
     .help = "keep the top (rows 0, 2, ...) or bottom field (rows 1, 3, ...) and rebuild the other from its "
             "neighbours, or with ,copy by repeating rows",
     .example = "rixconv clip.avi --deinterlace top -o out.avi",
     .handle = opt_deinterlace},
    {.name = "border",
     .arg = "N[:COLOUR]",
     .help = "add a border of N pixels, X,Y pixels or LEFT,TOP,RIGHT,BOTTOM pixels in COLOUR (default black); the "
             "frames grow by it",
     .example = "rixconv in.bmp --border 8:white -o framed.bmp",
     .handle = opt_border},

    {.group = "Caption",
     .help = "A text drawn on every frame after the image functions, with a transparent background.  Texts are "
             "8-bit in the Windows-1252 code page; characters the font lacks show its missing-glyph box."},
    {.name = "text",
     .arg = "TEXT",
     .help = "the caption",
     .example = "rixconv 'f*.bmp' --text 'Converted with RIX' -o out0001.bmp",
     .handle = opt_text},
    {.name = "font",
     .arg = "NAME",
     .help = "its font, found by name through fontconfig (default Arial, or the metric-compatible face that stands "
             "for it)",
     .example = "rixconv in.bmp --text Title --font 'DejaVu Serif' -o out.bmp",
     KEEPS_TEXT(font)},
    {.name = "font-size",
     .arg = "POINTS",
     .help = "its size in points at 96 pixels per inch, 1 to 1000 (default 24)",
     .example = "rixconv in.bmp --text Title --font-size 36 -o out.bmp",
     .handle = opt_font_size},
    {.name = "text-color",
     .arg = "COLOUR[:COLOUR]",
     .help = "its colour, and that of its shadow or outline (default white:black)",
     .example = "rixconv in.bmp --text Hi --text-color red:blue --outline -o out.bmp",
     .handle = opt_text_colour},
    {.name = "text-pos",
     .arg = "X,Y|PLACE",
     .help = "where it goes: the top-left corner at X,Y in pixels (a negative value counts from the right or bottom "
             "edge to the caption's own), or top-left, top, top-right, left, center, right, bottom-left, bottom or "
             "bottom-right, 8 pixels from the edges (default bottom)",
     .example = "rixconv in.bmp --text Title --text-pos top-left -o out.bmp",
     .handle = opt_text_pos,
     .values = "top-left top top-right left center right bottom-left bottom bottom-right"},
    {.name = "shadow",
     .help = "a drop shadow 2 pixels to the right and below",
     .example = "rixconv in.bmp --text Title --shadow -o out.bmp",
     SETS_FLAG(shadow)},
    {.name = "outline",
     .help = "an outline 1 pixel wide around the letters",
     .example = "rixconv in.bmp --text Title --outline -o out.bmp",
     SETS_FLAG(outline)},

    {.group = "Sound"},
    {.name = "audio",
     .arg = "FILE",
     .help = "a sound source (repeatable, patterns allowed); the sound track is these files, in order, instead of "
             "the inputs' own sound",
     .example = "rixconv 'f*.bmp' --audio tone.wav -o out.avi",
     .handle = opt_audio,
     .values = "@file"},
    {.name = "audio-out",
     .arg = "FILE",
     .help = "write the sound to its own file (a format that holds sound); without --audio the track is the "
             "inputs' own sound, with silence for the duration of every input that has none",
     .example = "rixconv 'f*.bmp' --audio tone.wav --audio-out t.wav -o f0001.bmp",
     .handle = opt_audio_out,
     .values = "@file"},
    {.name = "audio-format",
     .arg = "RATE:CHANNELS:BITS",
     .help = "output sound format: rate 1000 to 192000, 1 or 2 channels, 8 or 16 bits (default: the richest sound "
             "source, else 44100:2:16)",
     .example = "rixconv tone.wav --audio-format 22050:1:8 -o small.wav",
     .handle = opt_audio_format},

    {.group = "Codec settings",
     .help = "These are handed to the output format's setters; a format that does not use a value ignores it."},
    {.name = "codec",
     .arg = "NAME|NUMBER",
     .help = "TGA, SGI and Sun raster: none, rle; PNM: binary, ascii; VOZ: best, fast; TIFF: none, jpeg, packbits, "
             "deflate, lzw; MPEG: mpeg1, mpeg2; PNG: the level 0 to 9; AVI: none or the four-character code "
             "of a compressor; also the descriptions --codecs lists; a number is passed as it is",
     .example = "rixconv in.bmp --codec rle -o out.tga",
     KEEPS_TEXT(codec)},
    {.name = "quality",
     .arg = "N",
     .help = "JPEG and AVI quality, 0 to 100",
     .example = "rixconv in.bmp --quality 90 -o out.jpg",
     KEEPS_TEXT(quality)},
    {.name = "data-rate",
     .arg = "N",
     .help = "MPEG and AVI data rate",
     .example = "rixconv 'f*.bmp' --data-rate 1150 -o out.mpg",
     KEEPS_TEXT(data_rate)},
    {.name = "key-frames",
     .arg = "N",
     .help = "VOZ and AVI key-frame distance",
     .example = "rixconv 'f*.bmp' --key-frames 25 -o out.voz",
     KEEPS_TEXT(key_frames)},

    {.group = "Choosing frames",
     .help = "The inputs form one timeline: the frames of the pictures, or the sample frames of the sound when the "
             "output holds sound only.  A number counts frames; a number with an s suffix counts seconds, at each "
             "input's own frame rate (still images at the output rate)."},
    {.name = "start",
     .arg = "N|Ss",
     .help = "skip the first N frames or S seconds",
     .example = "rixconv 'f*.bmp' --start 1.5s -o out0001.bmp",
     .handle = opt_start},
    {.name = "length",
     .arg = "N|Ss",
     .help = "convert N frames or S seconds",
     .example = "rixconv tone.wav --start 0.5s --length 1s -o cut.wav",
     .handle = opt_length},
    {.name = "reverse",
     .help = "play the pictures backwards: the last input first, each from its last frame (the sound keeps its "
             "order; a sound-only output cannot be reversed)",
     .example = "rixconv 'f*.bmp' --reverse -o back0001.bmp",
     SETS_FLAG(reverse)},
    {.name = "sequence",
     .help = "a numbered INPUT (frame0001.bmp) stands for the whole numbered sequence that starts with it, as far "
             "as the library finds members of the same size and depth; each member is one block; with --info the "
             "sequence is described as a whole (a %03d pattern as INPUT always means its sequence)",
     .example = "rixconv --sequence frame0001.bmp -o out0001.bmp",
     SETS_FLAG(sequence)},

    {.group = "Information"},
    {.name = "info",
     .help = "what the library reads of each FILE: the format, the stored compression of pictures and sound and "
             "what they decode to, frames, rate, duration, as aligned text",
     .example = "rixconv --info out0001.bmp tone.wav",
     .mode = MODE_INFO},
    {.name = "json",
     .help = "with --info: one JSON document for all files, an array with one object per file (keys in the "
             "README); with --codecs: one object for the format with its array of codecs",
     .example = "rixconv --info --json --sequence out0001.bmp",
     SETS_FLAG(json)},
    {.name = "formats",
     .help = "the library's read and write tables: identifier, name, extensions, kind (still, movie, sound), what "
             "each format holds, and the rows this build cannot read or write yet",
     .example = "rixconv --formats",
     .mode = MODE_FORMATS},
    {.name = "codecs",
     .arg = "FORMAT",
     .help = "the codecs of an output format (an extension, short name or number): the name and code --codec "
             "takes, the library's description and the settings each uses; with -s WxH (and --bpp) the AVI "
             "compressors that cannot take that frame format are marked; --json for one JSON document",
     .example = "rixconv --codecs avi -s 321x241",
     KEEPS_TEXT(codecs_format),
     .mode = MODE_CODECS,
     .values = "@format"},

    {.group = "Progress and diagnostics"},
    {.name = "progress",
     .help = "show the progress line even when standard error is not a terminal: the state, the frames and "
             "samples done, the percentage, the elapsed time and the time left that the library predicts, within "
             "the terminal's width, and a summary at the end",
     .example = "rixconv 'f*.bmp' --progress -o o0001.bmp 2>log",
     SETS_FLAG(progress)},
    {.name = "progress-fd",
     .arg = "N",
     .help = "write the progress as key=value lines to file descriptor N, a block ending in progress=continue "
             "and the last one in progress=end, as FFmpeg's -progress does",
     .example = "rixconv 'f*.bmp' --progress-fd 3 -o o0001.bmp 3>progress.txt",
     .handle = opt_progress_fd},
    {.name = "quiet",
     .short_name = 'q',
     .help = "no progress line, no summary and no warnings",
     .example = "rixconv -q 'f*.bmp' -o out0001.bmp",
     SETS_FLAG(quiet)},
    {.name = "verbose",
     .short_name = 'v',
     .help = "say what was found of the inputs and what will be written, and give the summary even when standard "
             "error is not a terminal",
     .example = "rixconv -v 'f*.bmp' -o out0001.bmp",
     SETS_FLAG(verbose)},
    {.name = "log",
     .arg = "FILE",
     .help = "write the library's trace log to FILE (a bare name is taken in the current folder)",
     .handle = opt_log,
     .values = "@file"},
    {.name = "log-extra",
     .help = "with --log: add the argument line of every library call",
     .example = "rixconv in.bmp --log trace.txt --log-extra -o out.bmp",
     SETS_FLAG(log_extra)},
    {.name = "help",
     .short_name = 'h',
     .help = "every option with an example",
     .example = "rixconv --help",
     .mode = MODE_HELP,
     .flags = OPT_STOP},
    {.name = "version", .help = "the version of rixconv and of the library", .mode = MODE_VERSION, .flags = OPT_STOP},
    {.name = "generate",
     .arg = "man|bash",
     .help = "the option list of the manual page, or the bash completion script",
     KEEPS_TEXT(generate),
     .mode = MODE_GENERATE,
     .flags = OPT_HIDDEN | OPT_STOP},
};

/* The name comes with a length because in "--name=value" it ends at the equals sign and not at a
   terminator. The lengths have to agree as well as the letters, so an abbreviation such as
   "--over" finds nothing. NULL means there is no such option. */
static const OptionDef *find_long(const char *name, size_t n)
{
    int i;
    for (i = 0; i < COUNT_OF(options); ++i)
        if (options[i].name && strlen(options[i].name) == n && !strncmp(options[i].name, name, n)) return &options[i];
    return NULL;
}

/* Rows without a short name hold 0 there and cannot match, because the caller passes a character
   that is not the terminator. */
static const OptionDef *find_short(char c)
{
    int i;
    for (i = 0; i < COUNT_OF(options); ++i)
        if (options[i].name && options[i].short_name == c) return &options[i];
    return NULL;
}

/* -------------------------------------------------------------- parsing */

static int check_modes(Options *o)
{
    /* These checks wait for the end of the command line because options may come in any order:
       --shadow may stand before the --text it belongs to. The first rule that is broken is the one
       reported. */
    if (o->pending_format) return usage_error("-f %s names no file after it", o->pending_format);
    if (o->log_extra && !o->log) return usage_error("--log-extra needs --log FILE");
    if (o->json && o->mode != MODE_INFO && o->mode != MODE_CODECS)
        return usage_error("--json goes with --info and --codecs");
    /* The rules up to the switch hold for every mode that gets this far; the switch adds those on
       inputs and outputs. */
    if (o->quiet && o->verbose) return usage_error("-q and -v exclude each other");
    if (o->fit_w && o->pad_w) return usage_error("--fit and --pad exclude each other");
    /* Each part of the condition relies on a "not given" state: NULL for the font, 0 for the size,
       and separate marks for colour and position, whose defaults are not zero. */
    if (!o->text && (o->font || o->font_size || o->text_colour_set || o->text_pos_set || o->shadow || o->outline))
        return usage_error("--font, --font-size, --text-color, --text-pos, --shadow and --outline go with --text");
    if (o->shadow && o->outline) return usage_error("--shadow and --outline exclude each other");
    /* With --fit or --pad the size is worked out from the box, so a size from -s would contradict
       it. */
    if ((o->fit_w || o->pad_w) && (o->width || o->height || o->size_percent > 0))
        return usage_error("-s gives the size itself; --fit and --pad find it from the box");
    /* Help, version and generate do not come here, as their rows carry OPT_STOP and parse_args
       returns before this check. The default case is thus the conversion. */
    switch (o->mode) {
    case MODE_INFO:
        if (o->ninputs == 0) return usage_error("--info needs at least one file");
        if (o->out.name) return usage_error("--info takes no output");
        break;
    case MODE_FORMATS:
    case MODE_CODECS:
        if (o->ninputs || o->out.name) return usage_error("--formats and --codecs take no files");
        break;
    default:
        /* Both names are needed before run_convert is called, and they are tested in this order,
           so a command line without either is told about the input first. */
        if (o->ninputs == 0) return usage_error("no input given");
        if (!o->out.name) return usage_error("no output given (-o OUTPUT)");
        /* Without %n the inputs would all be given the same output name. The doubled percent signs
           are there because the message is a printf format. */
        if (o->each && !strstr(o->out.name, "%n"))
            return usage_error("--each needs %%n in the output name (-o 'small/%%n.bmp')");
        /* The reverse case: without --each there is no single input whose base name could stand
           for %n. */
        if (!o->each && strstr(o->out.name, "%n")) return usage_error("%%n in the output name goes with --each");
        break;
    }
    return 0;
}

/* Fills Options from the command line and returns 0, or the value of the check that failed. The
   caller has to call options_free in both cases, as main does. The arguments are handled from left
   to right in one pass, and the rules that concern several options are left to check_modes at the
   end. */
int parse_args(int argc, char **argv, Options *o)
{
    int i, no_more_options = 0;
    /* Zero and NULL mean "not given" for most fields. The assignments after this are the fields
       for which zero is a real value or the wrong default, such as descriptor 0 for progress_fd. */
    memset(o, 0, sizeof *o);
    o->mode = MODE_CONVERT;
    o->dither = -1;
    o->progress_fd = -1;
    o->text_colour = 0xFFFFFF; /* white, a shadow or outline in black */
    o->text_place = TEXT_AT_BOTTOM;
    /* argc entries are enough for the three arrays: an input, a sound file and an image function
       each use up at least one argument, and argv[0] is none of them. The handlers rely on this
       and do not test for a full array. A new option that adds two entries from one argument would
       break it. */
    o->inputs = xmalloc(sizeof(FileArg) * (size_t)argc);
    o->audio = xmalloc(sizeof(FileArg) * (size_t)argc);
    o->ops = xmalloc(sizeof(ImageOp) * (size_t)argc);
    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = NULL;
        const OptionDef *opt;
        int rc;
        /* A lone "-" counts as a file name, not as an option, so that it can stand for standard
           input. */
        if (no_more_options || arg[0] != '-' || arg[1] == '\0') {
            rc = opt_input(o, arg);
            if (rc) return rc;
            continue;
        }
        if (!strcmp(arg, "--")) {
            /* What follows "--" is taken as an input even if it begins with a dash, which is how a
               file called "-x.bmp" can be named. */
            no_more_options = 1;
            continue;
        }
        if (arg[1] != '-') {
            /* A short option stands alone in its argument: "-qv" and "-ofile" have a third
               character, find no row and are reported as unknown. */
            opt = arg[2] == '\0' ? find_short(arg[1]) : NULL;
        } else {
            /* --name or --name=value */
            const char *eq = strchr(arg, '=');
            /* For "--quality=90" the equals sign is at index 9, and 9 less the two dashes gives
               the 7 letters of "quality". The first equals sign splits, so "--text=a=b" has the
               value "a=b". */
            opt = find_long(arg + 2, eq ? (size_t)(eq - arg - 2) : strlen(arg + 2));
            if (opt && eq) {
                /* A switch with a value is refused instead of dropping the value, as "--quiet=0"
                   would otherwise switch quiet on. */
                if (!opt->arg) return usage_error("option --%s takes no value", opt->name);
                value = eq + 1;
            }
        }
        if (!opt) return usage_error("unknown option %s", arg);
        /* A value from "--name=" may be empty but is not NULL, so the next argument is not taken
           in its place; the handler decides whether an empty value will do. */
        if (opt->arg && !value) {
            if (i + 1 >= argc) return usage_error("option --%s needs a value", opt->name);
            /* The next argument is taken whatever it looks like, which makes "--brightness -20"
               and "-o -" work. The increment keeps the loop from reading it again as an input. */
            value = argv[++i];
        }
        /* If several options select a mode, the last one counts. */
        if (opt->mode != MODE_CONVERT) o->mode = opt->mode;
        /* Subtracting one undoes what SETS_FLAG and KEEPS_TEXT added to the offset. Without that,
           a field at offset 0 could not be told from a row that stores nothing. */
        if (opt->flag) *(int *)((char *)o + opt->flag - 1) = 1;
        /* Rows with a text offset also have an arg, so value is not NULL here. For "--codecs avi"
           the mode was set above and "avi" is stored now. */
        if (opt->text) *(const char **)((char *)o + opt->text - 1) = value;
        rc = opt->handle ? opt->handle(o, value ? value : "") : 0;
        if (rc) return rc;
        /* Returning here skips check_modes, which is why "rixconv --help" is accepted without an
           input or output. An error in an argument before it has already ended the parsing. */
        if (opt->flags & OPT_STOP) return 0;
    }
    return check_modes(o);
}

void options_free(Options *o)
{
    /* Just the three arrays are released; names and texts that point into argv are not owned by
       Options. It can follow a failed parse because the arrays are allocated before the first
       argument is looked at. */
    free(o->inputs);
    free(o->audio);
    free(o->ops);
}

/* ----------------------------------------------------------------- help */

void usage_line(FILE *to)
{
    /* The text is a printf format, so %%n prints as %n, and prog has to be passed once for each of
       the four lines. */
    fprintf(to,
            "usage: %s [options] INPUT... -o OUTPUT\n"
            "       %s --each [options] INPUT... -o 'FOLDER/%%n.EXT'\n"
            "       %s --info [--json] [--sequence] FILE...\n"
            "       %s --formats | --codecs FORMAT [-s WxH] [--json] | --help\n",
            prog, prog, prog, prog);
}

/* Broken into lines by hand: help() prints these as they are, without wrap(), so a changed line
   has to be kept within the width of the rest. */
static const char *const help_intro[] = {
    "Converts images, numbered image sequences, movies and sound with the RIX",
    "library.  Each INPUT is a file, a quoted wildcard pattern (\"shots/*.bmp\",",
    "several joined by ';'), a numbered pattern (\"in%03d.bmp\", from the first",
    "of in000.bmp to in004.bmp that exists), - for standard input, or with",
    "--sequence the first file of a numbered sequence; every file becomes one",
    "source block, in the order given (the files of a pattern sorted by name).",
    "The extension of OUTPUT selects the format (see --formats), or -f FORMAT",
    "before it.  A still-image OUTPUT with a number in its name (out0001.bmp) or",
    "a pattern (out%04d.bmp) becomes a numbered sequence out0001.bmp,",
    "out0002.bmp, ...  An OUTPUT that exists is not replaced without -y.",
};

static const char *const help_outro[] = {
    "Ctrl-C stops the conversion and keeps what was written (exit 130); a second",
    "Ctrl-C ends rixconv at once.",
    "Exit codes: 0 done, 1 unusable output, 2 aborted, 3 other failure, 64 usage",
    "error, 66 unreadable input, 130 interrupted.",
};

/* The greatest length of a wrapped line, and the column in which the descriptions of the options
   start. A head that comes closer than two characters to that column gets a line of its own. */
#define HELP_WIDTH  79
#define HELP_COLUMN 26

/* Writes text from column `column` on, wrapped at HELP_WIDTH; the first line
 * continues a line already `used` characters long. */
static void wrap(FILE *to, const char *text, int used, int column)
{
    /* Words are written one at a time, and at counts the characters already on the line. Where at
       stands relative to column tells what goes before a word: less means padding, equal means
       nothing, more means one space. */
    const char *p = text;
    int at = used;
    while (*p) {
        const char *end = p;
        int n;
        while (*end && *end != ' ') ++end;
        n = (int)(end - p);
        /* A line is broken only if it already holds a word, so a word wider than the space is
           printed whole and runs over, not preceded by an empty line. With at 29, a word of 49
           letters still fits (29 + 1 + 49 = 79) and one of 50 moves to the next line. */
        if (at > column && at + 1 + n > HELP_WIDTH) {
            fputc('\n', to);
            at = 0;
        }
        /* Serves the first line, where the padding fills the gap after the option's head, and each
           continued line, where at was just reset to 0. With column 0, as for group texts, it does
           not apply. */
        if (at < column) {
            fprintf(to, "%*s", column - at, "");
            at = column;
        } else if (at > column) {
            fputc(' ', to);
            ++at;
        }
        fwrite(p, 1, (size_t)n, to);
        at += n;
        p = end;
        while (*p == ' ') ++p;
    }
    fputc('\n', to);
}

/* Builds the left column of --help, such as "  -o, --output FILE", and returns its length, 19
   here. Without a short name six spaces take the place of "  -o, ", so that the long names line
   up. */
static int option_head(char *out, size_t size, const OptionDef *opt)
{
    int n;
    if (opt->short_name)
        n = snprintf(out, size, "  -%c, --%s", opt->short_name, opt->name);
    else
        n = snprintf(out, size, "      --%s", opt->name);
    /* The value's name is appended only if the first part fitted, as size - n would wrap around
       otherwise. snprintf returns the length it wanted, so the result can exceed what was stored;
       help() then just sees a head too long for its column. */
    if (opt->arg && n >= 0 && (size_t)n < size) n += snprintf(out + n, size - (size_t)n, " %s", opt->arg);
    return n;
}

void help(FILE *to)
{
    int i;
    usage_line(to);
    fputc('\n', to);
    for (i = 0; i < COUNT_OF(help_intro); ++i) fprintf(to, "%s\n", help_intro[i]);
    for (i = 0; i < COUNT_OF(options); ++i) {
        const OptionDef *opt = &options[i];
        char head[96];
        int n;
        /* Headings come straight from the table, so the order of its rows is the order of the
           help. */
        if (opt->group) {
            fprintf(to, "\n%s:\n", opt->group);
            if (opt->help) wrap(to, opt->help, 0, 0);
            continue;
        }
        if (opt->flags & OPT_HIDDEN) continue;
        n = option_head(head, sizeof head, opt);
        fputs(head, to);
        /* "  -o, --output FILE" is 19 long and shares its line with the description. "
           --audio-format RATE:CHANNELS:BITS" is 39, so the line is ended and n set to 0, which
           makes wrap() indent the description from the left edge. */
        if (n + 2 > HELP_COLUMN) {
            fputc('\n', to);
            n = 0;
        }
        wrap(to, opt->help, n, HELP_COLUMN);
        if (opt->example) fprintf(to, "          %s\n", opt->example);
    }
    fputc('\n', to);
    for (i = 0; i < COUNT_OF(help_outro); ++i) fprintf(to, "%s\n", help_outro[i]);
}

/* ------------------------------------------------- manual and completion */

/* Text for roff: backslashes and dashes escaped, no control line. */
static void roff(FILE *to, const char *text)
{
    const char *p;
    /* A line that starts with a dot or an apostrophe is a request to roff; the zero-width \& in
       front makes it plain text. Only the start of the text is looked at, so the texts in the
       table may not contain line breaks. */
    if (*text == '.' || *text == '\'') fputs("\\&", to);
    for (p = text; *p; ++p) {
        /* A bare backslash would start an escape sequence, and a bare dash may be set as a hyphen,
           which could not be copied from the page into a shell as an option. */
        if (*p == '\\')
            fputs("\\e", to);
        else if (*p == '-')
            fputs("\\-", to);
        else
            fputc(*p, to);
    }
}

static void roff_sentence(FILE *to, const char *text)
{
    /* "with --log: add the argument line" comes out as "With \-\-log: add the argument line" and a
       full stop. The text has to hold at least one character, since the rest is printed from text
       + 1. */
    const size_t n = strlen(text);
    char first[2] = {0, 0};
    /* The help texts are phrases; the manual page makes sentences of them. */
    first[0] = (char)(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
    /* The first letter goes through roff() as a string of its own, so that it is escaped like the
       rest if it is a dash or a backslash. */
    roff(to, first);
    roff(to, text + 1);
    /* Texts that already end in a full stop do not get a second one. */
    if (n && text[n - 1] != '.') fputc('.', to);
    fputc('\n', to);
}

static void manual_options(FILE *to)
{
    int i;
    /* Writes just the OPTIONS section, to be joined with the rest of a manual page; there is no
       title line here. */
    fputs(".SH OPTIONS\n", to);
    for (i = 0; i < COUNT_OF(options); ++i) {
        const OptionDef *opt = &options[i];
        if (opt->group) {
            fputs(".SS ", to);
            roff(to, opt->group);
            fputc('\n', to);
            if (opt->help) {
                /* Group texts are printed as they stand, without roff_sentence(), because they are
                   written as whole sentences in the table. */
                roff(to, opt->help);
                fputc('\n', to);
            }
            continue;
        }
        if (opt->flags & OPT_HIDDEN) continue;
        /* .TP takes the next output line as the tag and what follows as its indented text, so the
           names and the value have to stay on one line until the line break below. */
        fputs(".TP\n", to);
        if (opt->short_name) fprintf(to, "\\fB\\-%c\\fR, ", opt->short_name);
        fputs("\\fB\\-\\-", to);
        roff(to, opt->name);
        fputs("\\fR", to);
        if (opt->arg) {
            fputs(" \\fI", to);
            roff(to, opt->arg);
            fputs("\\fR", to);
        }
        fputc('\n', to);
        roff_sentence(to, opt->help);
        if (opt->example) {
            /* .nf turns filling off, so that the command line is not wrapped or joined with its
               neighbours, and .RS indents it under the option; .fi and .RE undo both before the
               next option. */
            fputs(".RS\n.PP\n.nf\n", to);
            roff(to, opt->example);
            fputs("\n.fi\n.RE\n", to);
        }
    }
}

/* The words a value of an option may be, for the completion script. */
static void completion_values(FILE *to, const char *values)
{
    int i, side;
    /* Ends early because file names are found by a shell function when the completion runs, while
       the other kinds put a fixed word list into the script. */
    if (!strcmp(values, "@file")) {
        fputs("_rixconv_files", to);
        return;
    }
    fputs("COMPREPLY=($(compgen -W '", to);
    if (!strcmp(values, "@format")) {
        /* The formats this build reads or writes, by short name and
         * extension (-f names either side). */
        for (side = SIDE_READ; side <= SIDE_WRITE; ++side) {
            /* A format that can be both read and written is printed once per side, so the list may
               hold a word twice. */
            for (i = 0; i < format_count(side); ++i) {
                const RixFormatRow *r = format_row(side, i);
                const char *e;
                /* The two sides have separate marks, and the one that belongs to the table being
                   walked is tested. */
                if (!(side == SIDE_READ ? r->CanRead : r->CanWrite)) continue;
                fprintf(to, "%s ", r->ShortName);
                /* Ext holds extensions with their dots, and turning each dot into a space makes
                   separate words of them: ".a.b" becomes " a b". */
                for (e = r->Ext; *e; ++e) fputc(*e == '.' ? ' ' : *e, to);
                fputc(' ', to);
            }
        }
    } else {
        fputs(values, to);
    }
    /* Closes the quote opened above. The word being typed, in $cur, is expanded when the
       completion runs and not now. */
    fputs("' -- \"$cur\"))", to);
}

static void completion_script(FILE *to)
{
    int i;
    fputs("# bash completion for rixconv, made from its option table\n"
          "_rixconv_files()\n"
          "{\n"
          "    if declare -F _filedir >/dev/null; then _filedir; else\n"
          "        compopt -o filenames 2>/dev/null\n"
          "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
          "    fi\n"
          "}\n"
          "_rixconv()\n"
          "{\n"
          "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
          "    COMPREPLY=()\n"
          "    case $prev in\n",
          to);
    /* One case branch is written per option that takes a value, such as "-o|--output)". The shell
       compares it with the word before the cursor, so these branches come before the test for a
       leading dash: after -o, files are offered even when "-" has been typed. */
    for (i = 0; i < COUNT_OF(options); ++i) {
        const OptionDef *opt = &options[i];
        if (!opt->name || !opt->arg || (opt->flags & OPT_HIDDEN)) continue;
        fputs("    ", to);
        if (opt->short_name) fprintf(to, "-%c|", opt->short_name);
        fprintf(to, "--%s)\n        ", opt->name);
        if (opt->values)
            completion_values(to, opt->values);
        else
            fputs(":", to);
        fputs("\n        return ;;\n", to);
    }
    fputs("    esac\n"
          "    if [[ $cur == -* ]]; then\n"
          "        COMPREPLY=($(compgen -W '",
          to);
    /* Switches are listed here too, unlike in the branches above, because this list is for
       completing the option names themselves. */
    for (i = 0; i < COUNT_OF(options); ++i) {
        const OptionDef *opt = &options[i];
        if (!opt->name || (opt->flags & OPT_HIDDEN)) continue;
        if (opt->short_name) fprintf(to, "-%c ", opt->short_name);
        fprintf(to, "--%s ", opt->name);
    }
    /* What is neither a value nor an option is completed as a file name, the inputs of rixconv. */
    fputs("' -- \"$cur\"))\n"
          "        return\n"
          "    fi\n"
          "    _rixconv_files\n"
          "}\n"
          "complete -F _rixconv rixconv\n",
          to);
}

/* Returns an exit code for main, not a parse result. The word after --generate is checked here
   because its row has no handler and just stores the text. */
int generate(const char *what, FILE *to)
{
    if (!strcmp(what, "man"))
        manual_options(to);
    else if (!strcmp(what, "bash"))
        completion_script(to);
    else
        return usage_error("--generate makes 'man' or 'bash', not '%s'", what);
    /* The output is buffered, so a full disk or a closed pipe may show only when it is flushed;
       without this test a cut-off script could end with the code for success. */
    return fflush(to) == 0 ? EXIT_DONE : EXIT_FAILED;
}
