/* One conversion: the record filled from the plan, the source callbacks that
 * hand out its blocks, RixConvert, and the exit code of its status. */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>

#include "rixconv.h"

static void remember_source(const char *name)
{
    snprintf(conv.last_source, sizeof conv.last_source, "%s", name ? name : "");
}

/* Block n of a source, or NULL after the last one (the source is then
 * finished).  The run asks again from block 0 in every pass. */
static const Block *next_block(RixRec *rec, const Block *blocks, int count, int32_t block)
{
    check_interrupt(rec);
    if (block < 0 || block >= count) {
        RixSrcFinished(rec);
        return NULL;
    }
    if (blocks[block].name) remember_source(blocks[block].name);
    return &blocks[block];
}

static void RIXAPI on_video_source(RixRec *rec, int32_t block)
{
    const Block *b = next_block(rec, conv.job->video, conv.job->nvideo, block);
    if (!b) return;
    RixSrcSetFile(rec, b->name);
    if (b->start > 0) RixSrcSetStart(rec, b->start);
    if (b->len != RIX_NOVALUE) RixSrcSetLen(rec, b->len);
    if (conv.job->o->reverse) RixSrcSetDirection(rec, -1);
}

static void RIXAPI on_audio_source(RixRec *rec, int32_t block)
{
    const Block *b = next_block(rec, conv.job->audio, conv.job->naudio, block);
    if (!b) return;
    if (!b->name) {
        /* An empty name is silence of Len samples. */
        RixSrcSetFile(rec, "");
        RixSrcSetLen(rec, b->len);
        return;
    }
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

/* The codec setters of the record, by option. */
static int apply_codec_settings(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    const char *texts[3], *names[3] = {"--quality", "--data-rate", "--key-frames"};
    RixErrorRec e;
    int k;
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
        char message[ERROR_TEXT];
        RixMakeErrorStr(&e, message);
        fprintf(stderr, "%s: %s: %s\n", prog, j->out.shown, message);
        return e.Status == RIX_ST_BADOUTPUT ? EXIT_BAD_OUTPUT : EXIT_FAILED;
    }
    return 0;
}

/* Fills the record: outputs, picture and sound settings, codec settings,
 * callbacks.  Returns 0 or an exit code. */
static int setup_record(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    j->vid_name = j->sound_only ? "" : j->out.lib;
    j->aud_name = !j->sound_out ? "" : j->sound_only ? j->out.lib : j->has_aout ? j->aout.lib : j->out.lib;
    RixSetOutputFile(rec, j->vid_name, j->aud_name);
    if (!j->sound_only) {
        /* Frames come at their own size when the video function sizes them. */
        if (!j->geometry) RixSetResolution(rec, j->width, j->height);
        RixSetBpp(rec, j->bpp);
        if (o->dither >= 0) RixSetDithering(rec, o->dither);
        RixForceCompatibility(rec, o->compatible ? RIX_TRUE : RIX_FALSE);
        RixAssignVideoSource(rec, on_video_source);
        if (j->geometry || o->nops || o->text) RixAssignVideoFunc(rec, on_video_function);
    }
    RixSetFrameRate(rec, j->fps);
    RixSetKeepDuration(rec, o->keep_duration ? RIX_TRUE : RIX_FALSE);
    RixSetAudioFormat(rec, j->arate, j->achan, j->abits);
    if (j->sound_out) RixAssignAudioSource(rec, on_audio_source);
    RixAssignProgress(rec, on_progress);
    RixAssignError(rec, on_error);
    if (!j->sound_only) {
        const int rc = caption_prepare(j);
        if (rc) return rc;
    }
    return apply_codec_settings(j, rec);
}

/* --dialog: the user reviews the output settings of the record in the
 * library's dialog, previewing the pictures of the inputs.  Cancel ends the
 * job before anything is written. */
static int settings_dialog(const Job *j, RixRec *rec)
{
    const char *display = getenv("DISPLAY");
    RixErrorRec e;
    char message[ERROR_TEXT];
    if (j->sound_only) {
        warn(j->o, "--dialog: %s holds no pictures; there are no settings to review", j->out.shown);
        return 0;
    }
    if (!display || !*display) {
        fprintf(stderr, "%s: --dialog needs a display (DISPLAY is not set)\n", prog);
        return EXIT_UNAVAILABLE;
    }
    if (RixOutputDlg(rec, j->vlist, "rixconv: output settings", RIX_TRUE)) return 0;
    last_error_text(&e, message);
    if (e.Status != RIX_ST_OK) {
        fprintf(stderr, "%s: the output settings dialog failed: %s\n", prog, message);
        return EXIT_FAILED;
    }
    fprintf(stderr, "%s: the output settings were cancelled (or the dialog could not be shown); nothing was written\n",
            prog);
    return EXIT_ABORTED;
}

/* The status of the run as an exit code, with its message. */
static int conversion_result(const Job *j, int32_t status)
{
    const char *out = j->out.shown;
    char message[ERROR_TEXT];
    RixErrorRec e;
    RixGetLastError(&e);
    RixMakeErrorStr(&e, message);
    progress_break();
    if (interrupted() && (conv.aborted || status == RIX_ST_ABORTED)) {
        if (conv.saved_frames == 0 && conv.saved_samples == 0 && conv.palette_pass)
            fprintf(stderr, "%s: interrupted during the palette pass; nothing was written yet\n", prog);
        else
            fprintf(stderr, "%s: interrupted; what was written is kept (%s)\n", prog, out);
        return interrupt_exit_code();
    }
    if (conv.frame_failed) return EXIT_FAILED;
    if (status == RIX_ST_OK) return conv.source_failed ? EXIT_FAILED : EXIT_DONE;
    /* A source that failed has been named by the error callback. */
    if (status == RIX_ST_BADOUTPUT || !conv.source_failed) {
        if (status != RIX_ST_BADOUTPUT && conv.last_source[0])
            fprintf(stderr, "%s: %s: %s (while reading %s)\n", prog, out, message, shown_name(conv.last_source));
        else
            fprintf(stderr, "%s: %s: %s\n", prog, out, message);
    }
    /* The stop the error callback asked for is a failure, not an abort. */
    if (status == RIX_ST_BADOUTPUT) return EXIT_BAD_OUTPUT;
    return status == RIX_ST_ABORTED && !conv.source_failed ? EXIT_ABORTED : EXIT_FAILED;
}

/* Runs the conversion with Ctrl-C turned into RixAbort; the exit code. */
static int convert(Job *j, RixRec *rec)
{
    int32_t status;
    int64_t bytes = 0, more = 0;
    int rc, rc2;

    progress_start(j);
    signals_catch();
    status = RixConvert(rec);
    rc = conversion_result(j, status);
    signals_restore();
    /* What was written is moved into place or sent, whatever the outcome. */
    rc2 = target_finish(&j->out, &bytes);
    if (j->has_aout && !rc2) rc2 = target_finish(&j->aout, &more);
    if (!rc) rc = rc2;
    if (!j->out.moved) bytes = target_size(&j->out, conv.saved_frames);
    if (j->has_aout && !j->aout.moved) more = target_size(&j->aout, 1);
    progress_end(rc == EXIT_DONE, bytes + more);
    return rc;
}

/* Tells what will be done, for -v. */
static void describe_plan(const Job *j)
{
    progress_break();
    fprintf(stderr, "%s: %d input file%s, %ld frame%s, %ld sample%s of sound\n", prog, j->nitems,
            j->nitems == 1 ? "" : "s", (long)j->total_frames, j->total_frames == 1 ? "" : "s", (long)j->total_samples,
            j->total_samples == 1 ? "" : "s");
    if (!j->sound_only)
        fprintf(stderr, "%s: %s: %s, %d x %d, %d bits per pixel, %.3f frames per second%s\n", prog, j->out.shown,
                j->out.row->ShortName, (int)j->width, (int)j->height, (int)j->bpp, j->fps,
                j->out.numbered ? ", a numbered sequence" : "");
    if (j->sound_out)
        fprintf(stderr, "%s: %s: sound of %d Hz, %d channel%s, %d bits\n", prog,
                j->has_aout ? j->aout.shown : j->out.shown, (int)j->arate, (int)j->achan, j->achan == 1 ? "" : "s",
                (int)j->abits);
}

/* One conversion from the options: plan, record, run. */
static int convert_one(const Options *o)
{
    Job j;
    RixRec *rec = NULL;
    int rc;

    memset(&j, 0, sizeof j);
    j.o = o;
    rc = plan_job(&j);
    if (rc == SKIP_OUTPUT) {
        job_free(&j);
        return EXIT_DONE;
    }
    if (rc == 0 && o->verbose) describe_plan(&j);
    if (rc == 0) {
        rec = RixAlloc();
        if (!rec) {
            RixErrorRec e;
            char message[ERROR_TEXT];
            last_error_text(&e, message);
            fprintf(stderr, "%s: cannot allocate a conversion record: %s\n", prog, message);
            rc = EXIT_FAILED;
        }
    }
    if (rc == 0) rc = setup_record(&j, rec);
    if (rc == 0 && o->dialog) rc = settings_dialog(&j, rec);
    if (rc == 0) rc = convert(&j, rec);
    RixFree(rec);
    RixTextFree(j.caption);
    job_free(&j);
    return rc;
}

/* The base name of a file without its extension, with % doubled so that a
 * number pattern does not read it. */
static char *base_for_pattern(const char *name)
{
    const char *slash = strrchr(name, '/'), *base = slash ? slash + 1 : name, *dot = strrchr(base, '.');
    const size_t n = dot && dot != base ? (size_t)(dot - base) : strlen(base);
    char *out = xmalloc(2 * n + 1);
    size_t i, k = 0;
    for (i = 0; i < n; ++i) {
        if (base[i] == '%') out[k++] = '%';
        out[k++] = base[i];
    }
    out[k] = '\0';
    return out;
}

/* The output name of one input for --each: %n becomes its base name. */
static char *each_output(const char *pattern, const char *input)
{
    char *base = base_for_pattern(input), *out = xstrdup(""), *next;
    const char *p = pattern, *at;
    while ((at = strstr(p, "%n")) != NULL) {
        char *head = xmalloc((size_t)(at - p) + 1);
        memcpy(head, p, (size_t)(at - p));
        head[at - p] = '\0';
        next = join3(out, head, base);
        free(head);
        free(out);
        out = next;
        p = at + 2;
    }
    next = join3(out, p, "");
    free(out);
    free(base);
    return next;
}

/* --each: every file of every input converted on its own. */
static int convert_each(const Options *o)
{
    int i, rc = EXIT_DONE;
    for (i = 0; i < o->ninputs && !interrupted(); ++i) {
        const FileArg *arg = &o->inputs[i];
        RixList *list = NULL;
        int32_t n = 1, k;
        if (is_pattern(arg->name)) {
            list = RixListAlloc();
            n = list ? RixListAdd(list, arg->name, 0) : 0;
            if (n == 0) {
                fprintf(stderr, "%s: %s: no readable file matches\n", prog, arg->name);
                rc = EXIT_NO_INPUT;
            }
        }
        for (k = 0; k < n && !interrupted(); ++k) {
            Options one = *o;
            FileArg input = *arg;
            char *name = list ? list_name(list, k, list_name_room(arg->name)) : xstrdup(arg->name);
            char *out = each_output(o->out.name, name);
            int r;
            input.name = name;
            one.inputs = &input;
            one.ninputs = 1;
            one.out.name = out;
            r = convert_one(&one);
            if (r != EXIT_DONE) rc = r;
            free(out);
            free(name);
        }
        RixListFree(list);
    }
    return interrupted() ? interrupt_exit_code() : rc;
}

int run_convert(const Options *o)
{
    return o->each ? convert_each(o) : convert_one(o);
}
