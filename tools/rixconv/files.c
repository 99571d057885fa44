/* File names between the user and the library.
 *
 * The library chooses a format by the extension of a name and numbers still
 * images by the last group of digits in it.  The habits of the field are
 * mapped onto that here: %0Nd patterns become numbered names, a forced format
 * (-f, fmt:name) becomes a name with the format's extension (a link to an
 * input, a hidden file beside an output that is renamed when the conversion
 * ends), and "-" becomes a file in a private temporary folder that standard
 * input is spooled into or that is copied to standard output.  Messages name
 * the files as the user gave them. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rixconv.h"

/* ---------------------------------------------------- the temporary folder */

typedef struct Alias {
    char *lib;   /* the name the library sees */
    char *shown; /* the name the user gave */
} Alias;

/* Everything rixconv made of its own, removed when it ends. */
typedef struct Scratch {
    char *dir;   /* the private temporary folder, made on first use */
    char **made; /* files and folders in it, in the order they were made */
    /* Entries in use and entries allocated; the array grows when the two are equal. */
    int nmade, cap_made;
    Alias *aliases;
    int naliases, cap_aliases;
} Scratch;

static Scratch scratch;

/* Runs through atexit. Walking the list backwards removes links before the folder that holds them,
   because the folder was recorded first and remove() takes only an empty one. The temporary folder
   itself goes last. */
static void scratch_remove(void)
{
    int i;
    for (i = scratch.nmade - 1; i >= 0; --i) {
        /* A path that is already gone is not worth a message. */
        if (remove(scratch.made[i]) != 0 && errno != ENOENT)
            fprintf(stderr, "%s: cannot remove %s: %s\n", prog, scratch.made[i], strerror(errno));
        free(scratch.made[i]);
    }
    free(scratch.made);
    if (scratch.dir) rmdir(scratch.dir);
    free(scratch.dir);
    for (i = 0; i < scratch.naliases; ++i) {
        free(scratch.aliases[i].lib);
        free(scratch.aliases[i].shown);
    }
    free(scratch.aliases);
    /* Back to the empty state, so no pointer into freed memory stays behind. */
    memset(&scratch, 0, sizeof scratch);
}

/* Remembers a path to remove at the end. */
static void scratch_made(const char *path)
{
    if (scratch.nmade == scratch.cap_made) {
        scratch.cap_made = scratch.cap_made ? scratch.cap_made * 2 : 16;
        scratch.made = xrealloc(scratch.made, sizeof(char *) * (size_t)scratch.cap_made);
    }
    /* The list keeps its own copy, so the caller still owns and frees path. */
    scratch.made[scratch.nmade++] = xstrdup(path);
}

/* The private temporary folder; NULL with a message when it cannot be made. */
static const char *scratch_dir(void)
{
    if (!scratch.dir) {
        const char *tmp = getenv("TMPDIR");
        /* 4 is the length of "/tmp"; the 32 covers the 15 characters of "/rixconv-XXXXXX" and the
           terminator, so "/tmp" gives 36 bytes of which 20 are used. */
        const size_t n = (tmp && *tmp ? strlen(tmp) : 4) + 32;
        char *dir = xmalloc(n);
        snprintf(dir, n, "%s/rixconv-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (!mkdtemp(dir)) {
            fprintf(stderr, "%s: cannot make a temporary folder %s: %s\n", prog, dir, strerror(errno));
            free(dir);
            return NULL;
        }
        scratch.dir = dir;
        /* Registered only once the folder exists, and just once, since later calls find
           scratch.dir set. After a failed mkdtemp the pointer stays NULL and the next call tries
           again. */
        atexit(scratch_remove);
    }
    return scratch.dir;
}

/* Pairs a name made up for the library with the user's name, for shown_name to find. Both strings
   are copied. */
static void alias_add(const char *lib, const char *shown)
{
    if (scratch.naliases == scratch.cap_aliases) {
        scratch.cap_aliases = scratch.cap_aliases ? scratch.cap_aliases * 2 : 16;
        scratch.aliases = xrealloc(scratch.aliases, sizeof(Alias) * (size_t)scratch.cap_aliases);
    }
    scratch.aliases[scratch.naliases].lib = xstrdup(lib);
    scratch.aliases[scratch.naliases].shown = xstrdup(shown);
    ++scratch.naliases;
}

/* Turns a library name back into the user's. The result belongs to the alias table or is lib
   itself, so the caller must not free it; a name without an alias comes back unchanged, and NULL
   gives an empty string. */
const char *shown_name(const char *lib)
{
    int i;
    if (!lib) return "";
    for (i = 0; i < scratch.naliases; ++i)
        if (!strcmp(scratch.aliases[i].lib, lib)) return scratch.aliases[i].shown;
    return lib;
}

/* ---------------------------------------------------------------- names */

char *join3(const char *a, const char *b, const char *c)
{
    const size_t na = strlen(a), nb = strlen(b), nc = strlen(c);
    char *s = xmalloc(na + nb + nc + 1);
    memcpy(s, a, na);
    memcpy(s + na, b, nb);
    /* The extra byte takes the terminator of c along. The caller frees the result. */
    memcpy(s + na + nb, c, nc + 1);
    return s;
}

/* Pads the number with zeros to at least digits places: prefix "a", 4, 7 and ".png" give
   "a0007.png". A longer number is not cut, so 1000 with 3 digits stays "1000". The caller frees
   the result. */
char *member_name(const char *prefix, int digits, long number, const char *suffix)
{
    char num[32];
    snprintf(num, sizeof num, "%0*ld", digits, number);
    return join3(prefix, num, suffix);
}

/* Points into name rather than at a copy, so callers can subtract the two pointers to get the
   length of the folder part. A name ending in a slash gives an empty base. */
static const char *base_of(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

static int has_digit(const char *s)
{
    for (; *s; ++s)
        if (*s >= '0' && *s <= '9') return 1;
    return 0;
}

/* Splits a name around its number pattern and turns %% into %. On 0 the caller owns the strings in
   p; digits of 0 then means a plain name, held whole in prefix with suffix NULL. On -1 why holds
   the reason and p owns nothing. */
int parse_pattern(const char *name, NamePattern *p, char *why, size_t size)
{
    const size_t n = strlen(name);
    /* No step writes more characters than it reads, so the length of the name is room enough. */
    char *text = xmalloc(n + 1);
    size_t i, k = 0, at = 0;
    memset(p, 0, sizeof *p);
    for (i = 0; i < n; ++i) {
        size_t width = 0, j = i + 1;
        if (name[i] != '%') {
            text[k++] = name[i];
            continue;
        }
        if (name[j] == '%') {
            text[k++] = '%';
            ++i;
            continue;
        }
        /* Only a leading zero opens a width: "%04d" gives 4, while "%4d" stops at the 4 and is
           refused below, as are "%0d" (width 0) and "%010d" (width 10). */
        if (name[j] == '0')
            while (name[j] >= '0' && name[j] <= '9') width = width * 10 + (size_t)(name[j++] - '0');
        if (name[j] != 'd' || (name[i + 1] == '0' && (width < 1 || width > 9))) {
            snprintf(why, size, "'%%' starts a number pattern here (%%d, %%04d; %%%% for a percent sign)");
            free(text);
            return -1;
        }
        if (p->digits) {
            snprintf(why, size, "a name takes one number pattern");
            free(text);
            return -1;
        }
        /* A plain %d counts as one digit, which means no padding; the nonzero value also marks
           that a pattern was found. */
        p->digits = width ? (int)width : 1;
        /* The split is a position in text, not in name, because an earlier %% has shrunk to one
           character: in "a%%b%03d.png" the pattern starts at 4 in name but at 3 in text. */
        at = k;
        /* Leaves i on the 'd', which the loop's own increment then steps over. */
        i = j;
    }
    text[k] = '\0';
    /* The library reads the last group of digits as the number, so the generated digits must be
       that group and stand alone. "a%03d_v2.png" would be numbered by the 2, and "a1%03d.png"
       would turn member 1 into 1001. */
    if (p->digits) {
        p->prefix = xmalloc(at + 1);
        memcpy(p->prefix, text, at);
        p->prefix[at] = '\0';
        p->suffix = xstrdup(text + at);
        if (strchr(p->suffix, '/')) {
            snprintf(why, size, "the number pattern stands in a folder name; it belongs in the file name");
        } else if (has_digit(p->suffix)) {
            snprintf(why, size, "digits after the number pattern would be taken for the number");
        } else if (at > 0 && p->prefix[at - 1] >= '0' && p->prefix[at - 1] <= '9') {
            snprintf(why, size, "a digit right before the number pattern would join the number");
        } else {
            free(text);
            return 0;
        }
        free(text);
        pattern_free(p);
        return -1;
    }
    /* The buffer itself becomes the prefix, so it is not freed here. */
    p->prefix = text;
    return 0;
}

/* Also fits a plain name, whose suffix is NULL, and a second call, since the fields are cleared. */
void pattern_free(NamePattern *p)
{
    free(p->prefix);
    free(p->suffix);
    memset(p, 0, sizeof *p);
}

/* The row of side whose short name or one of whose extensions is text. */
const RixFormatRow *format_named(int side, const char *text)
{
    int i;
    const char *t = text[0] == '.' ? text + 1 : text;
    const size_t n = strlen(t);
    /* An empty text or a lone dot names no format. */
    if (!n) return NULL;
    for (i = 0; i < format_count(side); ++i) {
        const RixFormatRow *r = format_row(side, i);
        const char *e = r->Ext;
        if (!strcasecmp(r->ShortName, t)) return r;
        while ((e = strchr(e, '.')) != NULL) {
            ++e;
            /* Ext is a run of extensions, each after a dot. The character after the match must end
               the extension, so in ".jpg.jpeg" the text "jpe" does not match the start of "jpeg".
               Case does not count, and the first matching row wins. */
            if (!strncasecmp(e, t, n) && (e[n] == '.' || e[n] == '\0')) return r;
        }
    }
    return NULL;
}

/* The first extension of a row, without its dot. */
static void first_ext(const RixFormatRow *r, char *out, size_t size)
{
    /* ".tif.tiff" gives "tif"; an extension too long for out is cut to fit. */
    const char *e = r->Ext[0] == '.' ? r->Ext + 1 : r->Ext;
    size_t n = strcspn(e, ".");
    if (n >= size) n = size - 1;
    memcpy(out, e, n);
    out[n] = '\0';
}

/* Recognises "bmp:name". On 1, format and name point into text and nothing is copied, so format
   still runs on past the colon and format_word must cut it. On 0 both are left untouched. */
int split_format_prefix(const char *text, int side, const char **format, const char **name)
{
    const char *colon = strchr(text, ':');
    char head[32];
    size_t n;
    /* A slash before the colon makes it part of a path, as in "./a:b". */
    if (!colon || colon == text || memchr(text, '/', (size_t)(colon - text))) return 0;
    n = (size_t)(colon - text);
    if (n >= sizeof head) return 0;
    memcpy(head, text, n);
    head[n] = '\0';
    /* An unknown word leaves the colon as an ordinary character of the file name, so
       "take:one.bmp" stays whole. */
    if (!format_named(side, head)) return 0;
    *format = text;
    *name = colon + 1;
    return 1;
}

/* "bmp" from "bmp:name" or from "bmp". */
static void format_word(const char *format, char *out, size_t size)
{
    const size_t n = strcspn(format, ":");
    snprintf(out, size, "%.*s", (int)n, format);
}

/* --------------------------------------------------------------- inputs */

/* Copies standard input into the temporary folder, under a name with ext. */
static char *spool_stdin(const char *ext)
{
    const char *dir = scratch_dir();
    char *path;
    FILE *f;
    char buffer[65536];
    size_t n;
    if (!dir) return NULL;
    /* Reading a terminal would leave the program waiting for typed input. */
    if (isatty(STDIN_FILENO)) {
        fprintf(stderr, "%s: -: standard input is a terminal; pipe a file into it\n", prog);
        return NULL;
    }
    path = join3(dir, "/stdin.", ext);
    f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "%s: cannot write %s: %s\n", prog, path, strerror(errno));
        free(path);
        return NULL;
    }
    /* Recorded as soon as the file exists, so a copy that fails halfway is removed at the end too. */
    scratch_made(path);
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (fwrite(buffer, 1, n, f) != n) break;
    }
    if (ferror(stdin) || fclose(f) != 0) {
        fprintf(stderr, "%s: cannot spool standard input to %s: %s\n", prog, path, strerror(errno));
        free(path);
        return NULL;
    }
    /* Messages about the spooled file then say "-", as the user did. */
    alias_add(path, "-");
    return path;
}

/* A link named with ext to the file `target`, in a folder of its own. */
static char *link_as(const char *target, const char *ext, int slot)
{
    /* "shots/a.dat" with ext "bmp" and slot 0 becomes the link i0/a.bmp in the temporary folder. A
       folder for each slot keeps inputs of the same base name apart. The caller frees the returned
       path; NULL means failure. */
    const char *dir = scratch_dir();
    const char *base = base_of(target);
    const char *dot = strrchr(base, '.');
    char sub[32], *folder, *stem, *path, *absolute = NULL;
    if (!dir) return NULL;
    snprintf(sub, sizeof sub, "/i%d", slot);
    folder = join3(dir, sub, "");
    /* For the later members of a sequence the folder is there already and mkdir fails; it is then
       not recorded twice, and its one entry stays ahead of the links in it. */
    if (mkdir(folder, 0700) == 0) scratch_made(folder);
    stem = xstrdup(base);
    /* A dot that opens the name, as in ".hidden", does not start an extension. */
    if (dot && dot != base) stem[dot - base] = '\0';
    path = join3(folder, "/", stem);
    free(stem);
    stem = path;
    path = join3(stem, ".", ext);
    free(stem);
    free(folder);
    /* A relative link target is resolved from the folder of the link, not from the current one, so
       it has to be made absolute. */
    if (target[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        absolute = join3(cwd, "/", target);
    }
    if (symlink(absolute ? absolute : target, path) != 0) {
        fprintf(stderr, "%s: cannot link %s as %s: %s\n", prog, target, path, strerror(errno));
        free(absolute);
        free(path);
        return NULL;
    }
    free(absolute);
    scratch_made(path);
    alias_add(path, target);
    return path;
}

/* The first member of an input pattern: as FFmpeg does, the first of the
 * numbers 0 to 4 that exists. */
static long pattern_start(const NamePattern *p)
{
    /* Returns -1 when none of the five exists, so a sequence that begins at 5 is not found. */
    long k;
    for (k = 0; k <= 4; ++k) {
        char *name = member_name(p->prefix, p->digits, k, p->suffix);
        const int found = access(name, F_OK) == 0;
        free(name);
        if (found) return k;
    }
    return -1;
}

/* Settles the name the library will open: a forced format first gives the extension, then "-", a
   name with a percent sign and a plain name are told apart. Returns 0 or an exit code. in->name is
   owned and goes to input_free; in->shown may borrow arg->name, so arg must outlive in. Inputs of
   one run need different slots. */
int prepare_input(const FileArg *arg, int slot, PreparedInput *in)
{
    const RixFormatRow *forced = NULL;
    char ext[32] = "", why[160];
    memset(in, 0, sizeof *in);
    in->shown = arg->name;
    if (arg->format) {
        char word[32];
        format_word(arg->format, word, sizeof word);
        forced = format_named(SIDE_READ, word);
        if (!forced || !forced->CanRead) {
            fprintf(stderr, "%s: %s: %s names no format this build can read (see --formats)\n", prog, arg->name, word);
            return EXIT_NO_INPUT;
        }
        first_ext(forced, ext, sizeof ext);
    }
    if (!strcmp(arg->name, "-")) {
        if (!forced) {
            /* The library finds the format by content when the extension's
             * format cannot read the file; any readable extension will do. */
            int i;
            /* Stops at the first readable row, because ext is then no longer empty. */
            for (i = 0; i < format_count(SIDE_READ) && !ext[0]; ++i)
                if (format_row(SIDE_READ, i)->CanRead) first_ext(format_row(SIDE_READ, i), ext, sizeof ext);
        }
        in->name = spool_stdin(ext);
        return in->name ? 0 : EXIT_FAILED;
    }
    if (strchr(arg->name, '%')) {
        NamePattern p;
        long k, first;
        if (parse_pattern(arg->name, &p, why, sizeof why) != 0) {
            fprintf(stderr, "%s: %s: %s\n", prog, arg->name, why);
            return EXIT_USAGE;
        }
        if (!p.digits) {
            /* Only %% in it: a plain name with a percent sign. */
            in->name = forced ? link_as(p.prefix, ext, slot) : xstrdup(p.prefix);
            /* p is freed just below, so the unescaped name, "100%.bmp" for "100%%.bmp", needs a
               copy for the messages. */
            in->shown_copy = xstrdup(p.prefix);
            in->shown = in->shown_copy;
            pattern_free(&p);
            return in->name ? 0 : EXIT_FAILED;
        }
        first = pattern_start(&p);
        if (first < 0) {
            /* The message names both ends of the range tried, such as a0.png to a4.png. */
            char *a = member_name(p.prefix, p.digits, 0, p.suffix), *b = member_name(p.prefix, p.digits, 4, p.suffix);
            fprintf(stderr, "%s: %s: no file matches the pattern (looked for %s to %s)\n", prog, arg->name, a, b);
            free(a);
            free(b);
            pattern_free(&p);
            return EXIT_NO_INPUT;
        }
        in->sequence = 1;
        if (!forced) {
            /* Only the first member is named; in->sequence tells that more belong to it. */
            in->name = member_name(p.prefix, p.digits, first, p.suffix);
        } else {
            /* Links to every member, numbered alike, so that the library
             * finds the sequence among them. */
            for (k = first;; ++k) {
                char *member = member_name(p.prefix, p.digits, k, p.suffix);
                char *link;
                /* The sequence ends at the first gap: with members 1, 2, 3 and 5, links are made
                   to 1, 2 and 3. */
                if (access(member, F_OK) != 0) {
                    free(member);
                    break;
                }
                link = link_as(member, ext, slot);
                free(member);
                if (!link) break;
                /* The first link stands for the sequence. The other names can be freed, since the
                   removal list and the aliases hold copies. */
                if (k == first)
                    in->name = link;
                else
                    free(link);
            }
        }
        pattern_free(&p);
        return in->name ? 0 : EXIT_FAILED;
    }
    in->name = forced ? link_as(arg->name, ext, slot) : xstrdup(arg->name);
    return in->name ? 0 : EXIT_FAILED;
}

/* in->shown is not freed: it is either the caller's string or shown_copy. */
void input_free(PreparedInput *in)
{
    free(in->name);
    free(in->shown_copy);
    memset(in, 0, sizeof *in);
}

/* -------------------------------------------------------------- outputs */

/* Letters only: a digit in a hidden name would be taken for a number. */
static void letters_of(unsigned long v, char *out, size_t size)
{
    /* Base 26 with the lowest place first: 28 gives 'c' (28 % 26 = 2) and then 'b' (28 / 26 = 1),
       so "cb". The do loop makes 0 come out as "a", and the size test keeps room for the
       terminator. */
    size_t n = 0;
    do {
        out[n++] = (char)('a' + v % 26);
        v /= 26;
    } while (v && n + 1 < size);
    out[n] = '\0';
}

static int is_folder(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

/* fmt must hold exactly one %s, which detail fills; a message without a detail passes an empty
   string. Returns the exit code so that callers can report and return in one statement. */
static int bad_output(const Target *t, const char *fmt, const char *detail)
{
    char message[ERROR_TEXT];
    status_text(RIX_ST_BADOUTPUT, message);
    progress_break();
    fprintf(stderr, "%s: %s: %s ", prog, t->shown, message);
    fprintf(stderr, fmt, detail);
    fputc('\n', stderr);
    return EXIT_BAD_OUTPUT;
}

/* Works out the format of an output and two sets of names: prefix and suffix as the user sees
   them, lib_prefix and lib_suffix where the library must write elsewhere, which moved marks.
   Returns 0 or an exit code. t->shown borrows from arg, and t->lib stays NULL until target_plan. */
int target_resolve(const FileArg *arg, Target *t)
{
    char ext[32], why[160], word[32];
    NamePattern p;
    memset(t, 0, sizeof *t);
    t->shown = arg->name;
    t->to_stdout = !strcmp(arg->name, "-");
    if (t->to_stdout) t->shown = "-";
    if (strlen(arg->name) > RIX_NAME_MAX) {
        fprintf(stderr, "%s: %s: file name too long (the library keeps %d characters)\n", prog, arg->name,
                RIX_NAME_MAX);
        return EXIT_BAD_OUTPUT;
    }
    if (!t->to_stdout && !strchr(arg->name, '%') && is_folder(arg->name))
        return bad_output(t, "It is a folder (%s); name a file in it.", strerror(EISDIR));
    /* A format the user named wins over the extension, which is consulted only without one. */
    if (arg->format) {
        format_word(arg->format, word, sizeof word);
        t->row = format_named(SIDE_WRITE, word);
        if (!t->row) return bad_output(t, "No writable format is called '%s' (see --formats).", word);
    } else if (t->to_stdout) {
        fprintf(stderr, "%s: -: standard output needs the format named: -f FORMAT - (or FORMAT:-)\n", prog);
        return EXIT_USAGE;
    } else {
        t->row = format_write_row(RixGetFileFmtID(arg->name));
        if (!t->row) return bad_output(t, "%sNo writable format has this extension (see --formats).", "");
    }
    if (!t->row->CanWrite)
        return bad_output(t, "This build cannot write %s files yet (see --formats).", t->row->ShortName);
    t->fmt = t->row->FileFmtID;
    t->flags = t->row->Flags;
    t->still = (t->flags & RIX_FF_STILL) != 0;
    first_ext(t->row, ext, sizeof ext);

    if (t->to_stdout) {
        const char *dir = scratch_dir();
        if (!dir) return EXIT_FAILED;
        t->prefix = xstrdup("-");
        /* The library writes out plus the extension in the temporary folder; target_finish sends
           it on from there. */
        t->lib_prefix = join3(dir, "/out", "");
        t->lib_suffix = join3(".", ext, "");
        t->moved = 1;
        return 0;
    }
    if (parse_pattern(arg->name, &p, why, sizeof why) != 0) {
        fprintf(stderr, "%s: %s: %s\n", prog, arg->name, why);
        return EXIT_USAGE;
    }
    if (p.digits) {
        if (!t->still) {
            fprintf(stderr, "%s: %s: a number pattern names a sequence of still images, and %s writes one file\n", prog,
                    arg->name, t->row->ShortName);
            pattern_free(&p);
            return EXIT_USAGE;
        }
        t->numbered = 1;
        t->digits = p.digits;
        /* An output pattern counts from 1, whereas a number already in the name, handled below,
           sets its own start. */
        t->first = 1;
        /* The strings of p pass to t here, so p must not be freed after this point. */
        t->prefix = p.prefix;
        t->suffix = p.suffix;
    } else {
        size_t at, digits;
        long number;
        t->prefix = p.prefix;
        /* "shot007.png", split at 4 with 3 digits and number 7, becomes prefix "shot", suffix
           ".png" and first 7, so the next member is shot008.png. */
        if (t->still && split_number(t->prefix, &at, &digits, &number)) {
            /* A number in a still image's name makes a sequence from it. */
            t->numbered = 1;
            t->digits = (int)digits;
            t->first = number;
            t->suffix = xstrdup(t->prefix + at + digits);
            t->prefix[at] = '\0';
        }
    }
    if (arg->format) {
        /* A hidden file of the right extension beside the output, renamed
         * into place at the end. */
        const char *base = base_of(t->prefix);
        char pid[16];
        char *dir = xstrdup(t->prefix), *hidden;
        /* Keeps the folder with its slash, or an empty string for a bare name. The hidden file
           thus lies in the folder of the output, where rename need not cross file systems. */
        dir[base - t->prefix] = '\0';
        /* The process id keeps two runs writing to one folder from sharing a hidden name. */
        letters_of((unsigned long)getpid(), pid, sizeof pid);
        hidden = join3(dir, ".rixconv-", pid);
        t->lib_prefix = join3(hidden, "-", "");
        t->lib_suffix = join3(".", ext, "");
        free(hidden);
        free(dir);
        t->moved = 1;
    }
    return 0;
}

void target_free(Target *t)
{
    free(t->prefix);
    free(t->suffix);
    free(t->lib_prefix);
    free(t->lib_suffix);
    free(t->lib);
    memset(t, 0, sizeof *t);
}

/* The name of member k, counted from 0 and shifted by first: with first 7, k = 2 is number 9. lib
   chooses the name the library writes over the user's; they differ only for a moved target. The
   caller frees the result. */
char *target_member(const Target *t, int lib, long k)
{
    if (lib && t->moved) {
        if (t->numbered) return member_name(t->lib_prefix, t->digits, t->first + k, t->lib_suffix);
        return join3(t->lib_prefix, t->lib_suffix[0] == '.' ? "" : ".", t->lib_suffix);
    }
    if (t->numbered) return member_name(t->prefix, t->digits, t->first + k, t->suffix);
    return xstrdup(t->prefix);
}

void target_plan(Target *t, int64_t frames)
{
    /* Several frames to standard output in a still format are written as a
     * numbered sequence and sent one after the other, as FFmpeg's image pipe
     * does. */
    if (t->to_stdout && t->still && frames > 1) {
        /* t->suffix is still NULL for standard output, so the names of this sequence must be asked
           for with lib set. */
        t->numbered = 1;
        t->digits = 4;
        t->first = 1;
    }
    /* Frees an earlier plan, so the target can be planned again with another frame count. */
    free(t->lib);
    t->lib = target_member(t, 1, 0);
}

/* The folder of a name, "." for a bare name. */
static char *folder_of(const char *name)
{
    const char *base = base_of(name);
    char *dir;
    if (base == name) return xstrdup(".");
    dir = xstrdup(name);
    /* Cuts at the last slash, except when that slash is the root: "a/b.png" gives "a", and
       "/b.png" keeps "/". */
    dir[base - name > 1 ? base - name - 1 : 1] = '\0';
    return dir;
}

int target_check_folder(const Target *t)
{
    struct stat st;
    char *dir;
    int rc = 0;
    if (t->to_stdout) return 0;
    dir = folder_of(t->prefix);
    if (stat(dir, &st) != 0) {
        char detail[512];
        snprintf(detail, sizeof detail, "%s does not exist (%s)", dir, strerror(errno));
        rc = bad_output(t, "Its folder %s.", detail);
    } else if (!S_ISDIR(st.st_mode)) {
        char detail[512];
        snprintf(detail, sizeof detail, "%s is not a folder (%s)", dir, strerror(ENOTDIR));
        rc = bad_output(t, "Its folder %s.", detail);
    } else if (access(dir, W_OK | X_OK) != 0) {
        /* Creating or renaming a file needs both write and search permission on the folder. */
        char detail[512];
        snprintf(detail, sizeof detail, "%s is not writable (%s)", dir, strerror(errno));
        rc = bad_output(t, "Its folder %s.", detail);
    }
    free(dir);
    return rc;
}

/* Decides whether member k may be written: 0 for yes, SKIP_OUTPUT to leave an existing file alone,
   or an exit code after a message. The order counts: clashes with an input and folders are refused
   before the overwrite choice is looked at. */
int target_check_member(const Target *t, long k, const FileId *inputs, int ninputs, int overwrite)
{
    struct stat st;
    char *name;
    int i, rc = 0;
    if (t->to_stdout) return 0;
    name = target_member(t, 0, k);
    /* The hidden name has to fit as well; 24 characters are set aside for its number and
       extension. */
    if (strlen(name) > RIX_NAME_MAX || (t->moved && strlen(t->lib_prefix) + 24 > RIX_NAME_MAX)) {
        fprintf(stderr, "%s: %s: file name too long (the library keeps %d characters)\n", prog, name, RIX_NAME_MAX);
        free(name);
        return EXIT_BAD_OUTPUT;
    }
    /* A name that cannot be looked up counts as free to write, unless it is too long for the
       system. */
    if (stat(name, &st) != 0) {
        if (errno == ENAMETOOLONG) {
            fprintf(stderr, "%s: %s: file name too long\n", prog, name);
            rc = EXIT_BAD_OUTPUT;
        }
        free(name);
        return rc;
    }
    for (i = 0; i < ninputs && !rc; ++i) {
        /* Device and inode identify the file itself, so an input reached by another path or
           through a link is recognised too. */
        if (inputs[i].dev == (unsigned long)st.st_dev && inputs[i].ino == (unsigned long)st.st_ino) {
            fprintf(stderr, "%s: %s: Invalid output file. It is also an input; name another output.\n", prog, name);
            rc = EXIT_BAD_OUTPUT;
        }
    }
    if (!rc && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: %s: Invalid output file. It is a folder (%s); name a file in it.\n", prog, name,
                strerror(EISDIR));
        rc = EXIT_BAD_OUTPUT;
    } else if (!rc && overwrite == OVERWRITE_NEVER) {
        rc = SKIP_OUTPUT;
    } else if (!rc && overwrite != OVERWRITE_YES) {
        fprintf(stderr, "%s: %s: exists (use -y to overwrite)\n", prog, name);
        rc = EXIT_BAD_OUTPUT;
    } else if (!rc && (access(name, W_OK) != 0 || !(st.st_mode & 0222))) {
        /* The permission bits count even for a user whom the system lets
         * write anyway. */
        fprintf(stderr, "%s: %s: Invalid output file. The file is read-only (%s).\n", prog, name, strerror(EACCES));
        rc = EXIT_BAD_OUTPUT;
    }
    free(name);
    return rc;
}

/* Copies a file to standard output. */
static int copy_to_stdout(const char *path)
{
    char buffer[65536];
    size_t n;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        if (fwrite(buffer, 1, n, stdout) != n) break;
    /* n now serves as the failure flag, taken before fclose because f may not be used afterwards.
       Standard output is flushed later, by target_finish. */
    n = ferror(f) || ferror(stdout);
    fclose(f);
    return n ? -1 : 0;
}

/* Delivers what the library wrote and adds up its size. No member count is passed in: a moved
   sequence is followed until a name is missing, so a run that stopped early delivers what it has,
   and one that wrote nothing returns 0 with 0 bytes. */
int target_finish(const Target *t, int64_t *bytes)
{
    long k;
    int rc = 0;
    *bytes = 0;
    for (k = 0;; ++k) {
        char *lib = target_member(t, 1, k);
        struct stat st;
        if (stat(lib, &st) != 0) {
            free(lib);
            break;
        }
        *bytes += (int64_t)st.st_size;
        if (t->to_stdout) {
            /* Only the first failure is reported and kept in rc; later members are still handled. */
            if (copy_to_stdout(lib) != 0 && !rc) {
                fprintf(stderr, "%s: -: cannot write to standard output: %s\n", prog, strerror(errno));
                rc = EXIT_FAILED;
            }
            /* These files are not on the removal list, and the temporary folder can be removed
               only when empty. */
            remove(lib);
        } else if (t->moved) {
            char *user = target_member(t, 0, k);
            /* rename replaces an existing file of that name. */
            if (rename(lib, user) != 0 && !rc) {
                fprintf(stderr, "%s: %s: cannot rename %s into place: %s\n", prog, user, lib, strerror(errno));
                rc = EXIT_FAILED;
            }
            free(user);
        }
        free(lib);
        /* A single file is done after one round; a sequence written under its own names is left to
           target_size, as its members need no moving. */
        if (!t->numbered || !t->moved) break;
    }
    /* Buffered output may fail only when it is flushed, for instance on a full disk. */
    if (t->to_stdout && fflush(stdout) != 0 && !rc) {
        fprintf(stderr, "%s: -: cannot write to standard output: %s\n", prog, strerror(errno));
        rc = EXIT_FAILED;
    }
    return rc;
}

/* Adds up the files the library wrote directly under the user's names, skipping those that do not
   exist. A moved target gives 0 because target_finish has counted it already. */
int64_t target_size(const Target *t, int64_t members)
{
    int64_t total = 0, k;
    if (t->moved) return 0;
    for (k = 0; k < (t->numbered ? members : 1); ++k) {
        char *name = target_member(t, 0, (long)k);
        struct stat st;
        if (stat(name, &st) == 0) total += (int64_t)st.st_size;
        free(name);
    }
    return total;
}
