/* Planning one conversion: the inputs as the library describes them, the
 * settings that follow from them, and the source blocks that the callbacks
 * hand out. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rixconv.h"

/* Silence that the conversion run makes before any sound has been written is
 * 8000 Hz; afterwards it takes the output's format. */
#define SILENCE_FIRST_RATE 8000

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
int split_number(const char *name, size_t *num_at, size_t *digits, long *number)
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
static int add_input(Job *j, const char *input, int sequence)
{
    const size_t room = list_name_room(input);
    const int want_video = !j->sound_only, pattern = is_pattern(input);
    int32_t v0 = RixListGetFileCount(j->vlist), a0 = RixListGetFileCount(j->alist), v1 = v0, a1, vi, ai;
    int added = 0;
    if (sequence && want_video && !pattern) {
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
        /* The lists give full paths; a plain name stays as it was given. */
        if (describe_item(j, pattern ? (cmp <= 0 ? vn : an) : input, cmp <= 0, cmp >= 0)) ++added;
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

static void add_id(Job *j, const char *name)
{
    struct stat st;
    if (stat(name, &st) != 0) return;
    j->ids = xrealloc(j->ids, sizeof(FileId) * (size_t)(j->nids + 1));
    j->ids[j->nids].dev = (unsigned long)st.st_dev;
    j->ids[j->nids].ino = (unsigned long)st.st_ino;
    ++j->nids;
}

/* Output members from..to-1 against the overwrite rules and the inputs. */
static int check_members(Job *j, const Target *t, int64_t from, int64_t to)
{
    int64_t k;
    if (!t->numbered && from > 0) return 0;
    for (k = from; k < (t->numbered ? to : 1); ++k) {
        const int rc = target_check_member(t, (long)k, j->ids, j->nids, j->o->overwrite);
        if (rc == SKIP_OUTPUT) {
            char *name = target_member(t, 0, (long)k);
            if (!j->o->quiet) fprintf(stderr, "%s: %s exists; not converted (-n)\n", prog, name);
            free(name);
            return SKIP_OUTPUT;
        }
        if (rc) return rc;
    }
    return 0;
}

int check_outputs(Job *j)
{
    const Options *o = j->o;
    int rc, i;
    rc = target_resolve(&o->out, &j->out);
    if (rc) return rc;
    j->out_fmt = j->out.fmt;
    j->out_flags = j->out.flags;
    j->sound_only = (j->out_flags & RIX_FF_SOUND) != 0;
    if (o->aout.name) {
        if (j->sound_only)
            return usage_error("%s holds sound already; --audio-out goes with a picture output", j->out.shown);
        rc = target_resolve(&o->aout, &j->aout);
        if (rc) return rc;
        /* The library would drop a sound output of no sound format silently. */
        if (!(j->aout.flags & RIX_FF_AUDIO)) {
            char message[ERROR_TEXT];
            status_text(RIX_ST_BADOUTPUT, message);
            fprintf(stderr, "%s: %s: %s It names no format that holds sound.\n", prog, j->aout.shown, message);
            return EXIT_BAD_OUTPUT;
        }
        j->has_aout = 1;
    }
    if (j->sound_only && o->reverse) return usage_error("sound cannot be played backwards (--reverse)");
    if (j->sound_only && (o->width || o->height || o->size_percent > 0 || o->fit_w || o->pad_w || o->crop_w ||
                          o->nops || o->text || o->bpp || o->dither >= 0 || o->compatible))
        warn(o, "%s holds sound only: the picture options are ignored", j->out.shown);
    rc = target_check_folder(&j->out);
    if (!rc && j->has_aout) rc = target_check_folder(&j->aout);
    if (rc) return rc;
    /* Nothing of an input is read yet: the inputs named as they are. */
    for (i = 0; i < o->ninputs; ++i)
        if (!is_pattern(o->inputs[i].name) && !strchr(o->inputs[i].name, '%')) add_id(j, o->inputs[i].name);
    for (i = 0; i < o->naudio; ++i)
        if (!is_pattern(o->audio[i].name)) add_id(j, o->audio[i].name);
    rc = check_members(j, &j->out, 0, 1);
    if (!rc && j->has_aout) rc = check_members(j, &j->aout, 0, 1);
    return rc;
}

static int input_error(const char *name, const char *why)
{
    fprintf(stderr, "%s: %s: %s\n", prog, shown_name(name), why);
    return EXIT_NO_INPUT;
}

/* A plain name (not a pattern) that is missing, a folder or unreadable. */
static int plain_unreadable(const char *name, char *why, size_t size)
{
    struct stat st;
    if (strlen(name) > RIX_NAME_MAX) {
        snprintf(why, size, "file name too long (the library keeps %d characters)", RIX_NAME_MAX);
        return 1;
    }
    if (is_pattern(name) || (stat(name, &st) == 0 && !S_ISDIR(st.st_mode) && access(name, R_OK) == 0)) return 0;
    unreadable_reason(name, why, size);
    return 1;
}

/* Expands and describes the inputs and the --audio files. */
int collect_inputs(Job *j)
{
    const Options *o = j->o;
    char why[256];
    int i, rc;
    j->prepared = xmalloc(sizeof(PreparedInput) * (size_t)(o->ninputs + o->naudio + 1));
    for (i = 0; i < o->ninputs; ++i) {
        PreparedInput *in = &j->prepared[j->nprepared];
        rc = prepare_input(&o->inputs[i], j->nprepared, in);
        if (rc) return rc;
        ++j->nprepared;
        if (plain_unreadable(in->name, why, sizeof why)) return input_error(in->name, why);
        if (add_input(j, in->name, o->sequence || in->sequence) == 0) {
            if (is_pattern(in->name)) {
                if (!name_too_long(in->name, why, sizeof why)) snprintf(why, sizeof why, "no readable file matches");
            } else if (j->sound_only)
                snprintf(why, sizeof why, "carries no sound that the library can read");
            else
                unreadable_reason(in->name, why, sizeof why);
            return input_error(in->name, why);
        }
    }
    j->first_extra = j->nitems;
    for (i = 0; i < o->naudio; ++i) {
        PreparedInput *in = &j->prepared[j->nprepared];
        const int pattern = is_pattern(o->audio[i].name);
        size_t room;
        int32_t k0, k1, k;
        rc = prepare_input(&o->audio[i], j->nprepared, in);
        if (rc) return rc;
        ++j->nprepared;
        if (plain_unreadable(in->name, why, sizeof why)) return input_error(in->name, why);
        room = list_name_room(in->name);
        k0 = RixListGetFileCount(j->xlist);
        k1 = k0 + RixListAdd(j->xlist, in->name, RIX_FF_AUDIO);
        if (k1 == k0)
            return input_error(in->name, pattern ? "no readable sound file matches"
                                                 : "carries no sound that the library can read");
        for (k = k0; k < k1; ++k) {
            char *name = pattern ? list_name(j->xlist, k, room) : xstrdup(in->name);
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
            snprintf(why, sizeof why, "file name too long (the library keeps %d characters)", RIX_NAME_MAX);
            return input_error(it->name, why);
        }
        if (it->sound && i < j->first_extra) j->any_input_sound = 1;
        add_id(j, it->name);
    }
    return 0;
}

/* What is not given follows the inputs: the largest frame, the deepest
 * colour (8 to 24 bits), the highest frame rate (else 30), the richest sound
 * format of the sound sources. */
static int32_t clamp_side(double v)
{
    const long n = lround(v);
    return (int32_t)(n < 4 ? 4 : n > 4096 ? 4096 : n);
}

/* The output frame size from the options and the largest input frame. */
static void choose_size(Job *j, int32_t w, int32_t h)
{
    const Options *o = j->o;
    if (w < 1 || h < 1) w = h = 4;
    if (o->crop_w) {
        /* The cut of the largest frame is what the other sizes start from. */
        const int32_t x = o->crop_x < w ? o->crop_x : w - 1, y = o->crop_y < h ? o->crop_y : h - 1;
        w = o->crop_w < w - x ? o->crop_w : w - x;
        h = o->crop_h < h - y ? o->crop_h : h - y;
    }
    j->geometry = o->crop_w || o->fit_w || o->pad_w;
    if (o->width && o->height) {
        j->width = o->width;
        j->height = o->height;
    } else if (o->width) {
        j->width = o->width;
        j->height = clamp_side((double)o->width * h / w);
    } else if (o->height) {
        j->width = clamp_side((double)o->height * w / h);
        j->height = o->height;
    } else if (o->size_percent > 0) {
        j->width = clamp_side(w * o->size_percent / 100);
        j->height = clamp_side(h * o->size_percent / 100);
    } else if (o->fit_w) {
        fit_in_box(w, h, o->fit_w, o->fit_h, &j->width, &j->height);
    } else if (o->pad_w) {
        j->width = o->pad_w;
        j->height = o->pad_h;
    } else {
        j->width = w;
        j->height = h;
    }
}

void choose_defaults(Job *j)
{
    const Options *o = j->o;
    int32_t w = 0, h = 0, bpp = 8;
    double fps = 0;
    int i;
    j->fps = o->fps;
    j->bpp = o->bpp;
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
    choose_size(j, w, h);
    if (!j->bpp) j->bpp = bpp < 8 ? 8 : bpp > 24 ? 24 : bpp;
    if (j->fps <= 0) j->fps = fps > 0 ? fps : 30.0;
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
int plan_pictures(Job *j)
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
        fprintf(stderr, "%s: no input carries images for %s\n", prog, j->out.shown);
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
int plan_sound(Job *j)
{
    const Options *o = j->o;
    int i, sounded = 0;
    j->sound_out =
        j->sound_only || j->has_aout || ((j->out_flags & RIX_FF_AUDIO) && (o->naudio > 0 || j->any_input_sound));
    if (!j->sound_out) {
        if (o->naudio > 0 || j->any_input_sound)
            warn(o, "%s holds no sound: the sound is not written (add --audio-out FILE)", j->out.shown);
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

/* How many frames the output gets: the frames chosen, or with
 * --keep-duration their duration at the output rate. */
static int64_t output_frames(const Job *j)
{
    double frames = 0;
    int i;
    if (!j->o->keep_duration) return j->total_frames;
    for (i = 0; i < j->nspans; ++i) frames += (double)j->spans[i].len / j->spans[i].rate * j->fps;
    return (int64_t)ceil(frames) + 1;
}

int plan_job(Job *j)
{
    const Options *o = j->o;
    int rc;
    j->ranged = o->start.set || o->length.set;
    rc = check_outputs(j);
    if (rc) return rc;
    j->vlist = RixListAlloc();
    j->alist = RixListAlloc();
    j->xlist = RixListAlloc();
    if (!j->vlist || !j->alist || !j->xlist) {
        fprintf(stderr, "%s: the library cannot allocate a file list\n", prog);
        return EXIT_FAILED;
    }
    rc = collect_inputs(j);
    if (rc) return rc;
    choose_defaults(j);
    if (!j->sound_only) {
        rc = plan_pictures(j);
        if (rc) return rc;
    }
    rc = plan_sound(j);
    if (rc) return rc;

    /* The totals of the progress line: the file lists' own counts, unless
     * ranges or sequences make the plan differ from the lists. */
    if (!j->ranged && !j->expanded && !j->sound_only) j->total_frames = RixListGetFrameCount(j->vlist);
    if (!j->ranged && j->sound_out)
        j->total_samples = (j->sound_only || o->naudio == 0 ? RixListGetSampleCount(j->alist) : 0) +
                           RixListGetSampleCount(j->xlist) + j->silence;

    j->out_frames = output_frames(j);
    target_plan(&j->out, j->sound_only ? 1 : j->out_frames);
    if (j->has_aout) target_plan(&j->aout, 1);
    rc = check_members(j, &j->out, 0, j->out_frames);
    if (!rc && j->has_aout) rc = check_members(j, &j->aout, 0, 1);
    if (rc) return rc;
    if (!j->sound_only && j->out.still && !j->out.numbered && j->out_frames > 1) {
        const char *dot = strrchr(j->out.shown, '.');
        warn(o,
             "%s has no number in its name, so every frame overwrites it; name it like out%%04d%s for a "
             "numbered sequence",
             j->out.shown, dot ? dot : "");
    }
    return 0;
}

void job_free(Job *j)
{
    int i;
    for (i = 0; i < j->nprepared; ++i) input_free(&j->prepared[i]);
    free(j->prepared);
    free(j->ids);
    target_free(&j->out);
    target_free(&j->aout);
    for (i = 0; i < j->nitems; ++i) free(j->items[i].name);
    free(j->items);
    free(j->spans);
    free(j->video);
    free(j->audio);
    RixListFree(j->vlist);
    RixListFree(j->alist);
    RixListFree(j->xlist);
}
