/* One conversion: the record filled from the plan, the source callbacks that
 * hand out its blocks, RixConvert, and the exit code of its status. */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
        fprintf(stderr, "%s: %s: %s\n", prog, o->output, message);
        return e.Status == RIX_ST_BADOUTPUT ? EXIT_BAD_OUTPUT : EXIT_FAILED;
    }
    return 0;
}

/* Fills the record: outputs, picture and sound settings, codec settings,
 * callbacks.  Returns 0 or an exit code. */
static int setup_record(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    j->vid_name = j->sound_only ? "" : o->output;
    j->aud_name = !j->sound_out ? "" : j->sound_only ? o->output : o->audio_out ? o->audio_out : o->output;
    RixSetOutputFile(rec, j->vid_name, j->aud_name);
    if (!j->sound_only) {
        RixSetResolution(rec, j->width, j->height);
        RixSetBpp(rec, j->bpp);
        if (o->dither >= 0) RixSetDithering(rec, o->dither);
        RixForceCompatibility(rec, o->compatible ? RIX_TRUE : RIX_FALSE);
        RixAssignVideoSource(rec, on_video_source);
    }
    RixSetFrameRate(rec, j->fps);
    RixSetKeepDuration(rec, o->keep_duration ? RIX_TRUE : RIX_FALSE);
    RixSetAudioFormat(rec, j->arate, j->achan, j->abits);
    if (j->sound_out) RixAssignAudioSource(rec, on_audio_source);
    RixAssignProgress(rec, on_progress);
    RixAssignError(rec, on_error);
    return apply_codec_settings(j, rec);
}

/* Runs the conversion with Ctrl-C turned into RixAbort; the exit code. */
static int convert(Job *j, RixRec *rec)
{
    const Options *o = j->o;
    const char *out = j->vid_name[0] ? j->vid_name : j->aud_name;
    char message[ERROR_TEXT];
    RixErrorRec e;
    int32_t status;
    int rc;

    memset(&conv, 0, sizeof conv);
    conv.job = j;
    conv.show = !o->quiet && (o->progress || isatty(STDERR_FILENO));
    conv.last_state = -1;
    conv.total_frames = (int32_t)(j->total_frames > INT32_MAX ? INT32_MAX : j->total_frames);
    conv.total_samples = (int32_t)(j->total_samples > INT32_MAX ? INT32_MAX : j->total_samples);
    conv.started = now_seconds();

    signals_catch();
    status = RixConvert(rec);
    RixGetLastError(&e);
    RixMakeErrorStr(&e, message);
    progress_break();

    if (interrupted() && (conv.aborted || status == RIX_ST_ABORTED)) {
        fprintf(stderr, "%s: interrupted; what was written is kept (%s)\n", prog, out);
        rc = interrupt_exit_code();
    } else if (status == RIX_ST_OK) {
        rc = conv.source_failed ? EXIT_FAILED : EXIT_DONE;
    } else {
        /* A source that failed has been named by the error callback. */
        if (status == RIX_ST_BADOUTPUT || !conv.source_failed) {
            if (status != RIX_ST_BADOUTPUT && conv.last_source[0])
                fprintf(stderr, "%s: %s: %s (while reading %s)\n", prog, out, message, conv.last_source);
            else
                fprintf(stderr, "%s: %s: %s\n", prog, out, message);
        }
        rc = status == RIX_ST_BADOUTPUT ? EXIT_BAD_OUTPUT : status == RIX_ST_ABORTED ? EXIT_ABORTED : EXIT_FAILED;
    }
    signals_restore();
    return rc;
}

int run_convert(const Options *o)
{
    Job j;
    RixRec *rec = NULL;
    int rc;

    memset(&j, 0, sizeof j);
    j.o = o;
    rc = plan_job(&j);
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
    if (rc == 0) rc = convert(&j, rec);
    RixFree(rec);
    job_free(&j);
    return rc;
}
