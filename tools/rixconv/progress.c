/* The progress line of a running conversion, and Ctrl-C. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rixconv.h"

Conversion conv;

/* ---------------------------------------------------------------- signals */

static volatile sig_atomic_t interrupts = 0;
static volatile sig_atomic_t interrupt_signal = 0;
static struct sigaction old_int, old_term;

static void on_signal(int sig)
{
    if (interrupts > 0) {
        /* The second request: leave at once. */
        static const char msg[] = "\nrixconv: interrupted\n";
        ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        _exit(EXIT_SIGNAL + sig);
    }
    interrupt_signal = sig;
    interrupts = 1;
}

void signals_catch(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    /* Restarted system calls keep the library's file operations whole. */
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
}

void signals_restore(void)
{
    sigaction(SIGINT, &old_int, NULL);
    sigaction(SIGTERM, &old_term, NULL);
}

int interrupted(void)
{
    return interrupts != 0;
}

int interrupt_exit_code(void)
{
    return EXIT_SIGNAL + (interrupt_signal ? (int)interrupt_signal : SIGINT);
}

/* The signal handler only counts; the abort is asked for here, on the
 * library's thread, from inside a callback. */
void check_interrupt(RixRec *rec)
{
    if (interrupts && !conv.aborted) {
        conv.aborted = 1;
        RixAbort(rec);
    }
}

/* ------------------------------------------------------------ the line */

void progress_break(void)
{
    if (conv.drawn) {
        fputc('\n', stderr);
        conv.drawn = 0;
        conv.drawn_len = 0;
    }
}

/* The columns of the terminal on standard error; 80 when it is not one. */
static int terminal_width(void)
{
    struct winsize ws;
    const char *columns = getenv("COLUMNS");
    int32_t n;
    if (isatty(STDERR_FILENO) && ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (columns && parse_int(columns, 20, 1000, &n) == 0) return n;
    return 80;
}

void progress_start(const Job *j)
{
    const Options *o = j->o;
    memset(&conv, 0, sizeof conv);
    conv.job = j;
    conv.show = !o->quiet && (o->progress || isatty(STDERR_FILENO));
    conv.summary = !o->quiet && (conv.show || o->verbose);
    conv.last_state = -1;
    conv.state = RIX_RS_PREPARING;
    conv.total_frames = (int32_t)(j->total_frames > INT32_MAX ? INT32_MAX : j->total_frames);
    conv.total_samples = (int32_t)(j->total_samples > INT32_MAX ? INT32_MAX : j->total_samples);
    conv.started = now_seconds();
    conv.pass_started = conv.started;
    conv.width = terminal_width();
    if (conv.width < 40) conv.width = 40;
    if (conv.width > 250) conv.width = 250;
}

static const char *state_name(int32_t state)
{
    switch (state) {
    case RIX_RS_PREPARING:
        return "preparing";
    case RIX_RS_PALETTE:
        return "palette";
    case RIX_RS_SAVING:
        return "saving";
    default:
        return interrupts ? "stopped" : "done";
    }
}

/* The fraction of the current pass done. */
static double pass_fraction(int32_t state, int32_t frames, int32_t samples)
{
    double fraction = 0;
    if (conv.total_frames > 0)
        fraction = (double)frames / conv.total_frames;
    else if (conv.total_samples > 0)
        fraction = (double)samples / conv.total_samples;
    if (state == RIX_RS_IDLE && !interrupts) fraction = 1;
    return fraction > 1 ? 1 : fraction < 0 ? 0 : fraction;
}

/* The seconds left, or -1 while nothing can be said yet.  The library's
 * predictor follows the pass it is in; after the palette pass its window
 * starts again, and while it refills the pass's own pace stands in.  In the
 * palette pass the saving pass is still to come, taken at the same pace. */
static double seconds_left(int32_t state, double predicted, double fraction)
{
    const double spent = now_seconds() - conv.pass_started;
    double left = predicted;
    if (state != RIX_RS_PALETTE && state != RIX_RS_SAVING) return state == RIX_RS_IDLE ? 0 : -1;
    if (fraction <= 0) return -1;
    if (!(left > 0) && fraction < 1) left = spent / fraction * (1 - fraction);
    if (state == RIX_RS_PALETTE) left += spent / fraction;
    return left;
}

/* " 12/90 frames 3/44100 samples  13% 00:00:01 elapsed 00:00:02 left" */
static size_t progress_counts(char *rest, size_t size, int32_t frames, int32_t samples, double fraction,
                              const char *elapsed, const char *left)
{
    size_t n = 0;
    rest[0] = '\0';
    if (conv.total_frames > 0)
        n += (size_t)snprintf(rest + n, size - n, " %d/%d frames", (int)frames, (int)conv.total_frames);
    if (conv.total_samples > 0 && n < size)
        n += (size_t)snprintf(rest + n, size - n, " %d/%d samples", (int)samples, (int)conv.total_samples);
    if (n < size)
        n += (size_t)snprintf(rest + n, size - n, " %3d%% %s elapsed %s left", (int)(fraction * 100), elapsed, left);
    return n < size ? n : size - 1;
}

static void time_text(double seconds, char *out)
{
    if (seconds < 0)
        strcpy(out, "--:--:--");
    else
        RixMakeTimeStr(seconds, out);
}

static void draw_progress(int32_t state, int32_t frames, int32_t samples, double fraction, double left_s)
{
    char line[512], rest[256], elapsed[TIME_TEXT], left[TIME_TEXT], bar[256];
    const size_t columns = (size_t)conv.width - 1;
    size_t n, width, i;
    RixMakeTimeStr(now_seconds() - conv.started, elapsed);
    time_text(left_s, left);
    /* "state [bar]" and the counts within the terminal's width, so that "\r"
     * redraws the line in place; the bar is sized for the widest counts, so
     * that it keeps its width while the counts grow. */
    n = progress_counts(rest, sizeof rest, conv.total_frames, conv.total_samples, 1.0, elapsed, left);
    width = n + 12 + 10 < columns ? columns - 12 - n : 10;
    if (width > 60) width = 60;
    if (width >= sizeof bar) width = sizeof bar - 1;
    progress_counts(rest, sizeof rest, frames, samples, fraction, elapsed, left);
    for (i = 0; i < width; ++i) bar[i] = i < (size_t)(fraction * (double)width + 0.5) ? '#' : '.';
    bar[width] = '\0';
    n = (size_t)snprintf(line, sizeof line, "%-9s [%s]%s", state_name(state), bar, rest);
    if (n >= sizeof line) n = sizeof line - 1;
    if (n > columns) n = columns;
    fprintf(stderr, "\r%.*s", (int)n, line);
    for (i = n; i < conv.drawn_len; ++i) fputc(' ', stderr);
    conv.drawn_len = n;
    conv.drawn = 1;
    if (state == RIX_RS_IDLE) progress_break();
    fflush(stderr);
}

/* One block of key=value lines for --progress-fd. */
static void write_progress_fd(int32_t state, int32_t frames, int32_t samples, double fraction, double left,
                              const char *end)
{
    const int fd = conv.job->o->progress_fd;
    const double elapsed = now_seconds() - conv.started;
    if (fd < 0) return;
    dprintf(fd,
            "state=%s\nframe=%d\ntotal_frames=%d\nsamples=%d\ntotal_samples=%d\npercent=%.1f\nelapsed=%.3f\n"
            "remaining=%.0f\nfps=%.2f\n",
            state_name(state), (int)frames, (int)conv.total_frames, (int)samples, (int)conv.total_samples,
            fraction * 100, elapsed, left, elapsed > 0 ? (conv.saved_frames + conv.palette_frames) / elapsed : 0.0);
    if (end) dprintf(fd, "%s", end);
    dprintf(fd, "progress=%s\n", end ? "end" : "continue");
}

void RIXAPI on_progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples)
{
    /* The prediction follows the last reports: ask once per report. */
    const double predicted = RixGetRemainingTime(rec, conv.total_frames, conv.total_samples);
    const double now = now_seconds();
    double fraction, left;
    check_interrupt(rec);
    if (state != conv.state) {
        conv.state = state;
        conv.pass_started = now;
    }
    if (state == RIX_RS_PALETTE) {
        conv.palette_pass = 1;
        conv.palette_frames = frames;
    }
    if (state == RIX_RS_SAVING) {
        conv.saved_frames = frames;
        conv.saved_samples = samples;
    }
    fraction = pass_fraction(state, frames, samples);
    left = seconds_left(state, predicted, fraction);
    conv.last_fraction = fraction;
    /* At most ten reports a second, and every change of state. */
    if (state != conv.last_state || state == RIX_RS_IDLE || now - conv.last_draw >= 0.1) {
        conv.last_state = state;
        conv.last_draw = now;
        if (conv.show) draw_progress(state, frames, samples, fraction, left);
        if (state != RIX_RS_IDLE) write_progress_fd(state, frames, samples, fraction, left < 0 ? 0 : left, NULL);
    }
}

/* "1.5 MiB" */
static void size_text(int64_t bytes, char *out, size_t size)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = (double)bytes;
    int u = 0;
    while (v >= 1024 && u + 1 < COUNT_OF(units)) {
        v /= 1024;
        ++u;
    }
    if (u == 0)
        snprintf(out, size, "%ld bytes", (long)bytes);
    else
        snprintf(out, size, "%.1f %s", v, units[u]);
}

void progress_end(int ok, int64_t bytes)
{
    const double seconds = now_seconds() - conv.started;
    const Job *j = conv.job;
    char written[64], end[128];
    size_text(bytes, written, sizeof written);
    snprintf(end, sizeof end, "out_size=%ld\nresult=%s\n", (long)bytes,
             ok           ? "done"
             : interrupts ? "stopped"
                          : "failed");
    write_progress_fd(RIX_RS_IDLE, conv.saved_frames, conv.saved_samples, conv.last_fraction, 0, end);
    if (!conv.summary) return;
    progress_break();
    fprintf(stderr, "%s: %s: ", prog, ok ? "done" : "stopped");
    if (!j->sound_only) fprintf(stderr, "%d frame%s, ", (int)conv.saved_frames, conv.saved_frames == 1 ? "" : "s");
    if (j->sound_out) fprintf(stderr, "%.2f s of sound, ", j->arate > 0 ? conv.saved_samples / (double)j->arate : 0.0);
    fprintf(stderr, "in %.2f s", seconds);
    if (!j->sound_only && seconds > 0) fprintf(stderr, " (%.1f fps)", conv.saved_frames / seconds);
    fprintf(stderr, ", %s written\n", written);
}
