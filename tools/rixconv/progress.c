/* The progress line of a running conversion, and Ctrl-C. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <string.h>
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

static void draw_progress(int32_t state, int32_t frames, int32_t samples, double remaining)
{
    char line[256], rest[160], elapsed[TIME_TEXT], left[TIME_TEXT], bar[40];
    double fraction = 0;
    size_t n, width, i;
    RixMakeTimeStr(now_seconds() - conv.started, elapsed);
    RixMakeTimeStr(state == RIX_RS_IDLE ? 0 : remaining, left);
    if (conv.total_frames > 0)
        fraction = (double)frames / conv.total_frames;
    else if (conv.total_samples > 0)
        fraction = (double)samples / conv.total_samples;
    if (state == RIX_RS_IDLE && !interrupts) fraction = 1;
    if (fraction > 1) fraction = 1;
    if (fraction < 0) fraction = 0;
    /* "state [bar]" and the counts within 79 columns, so that "\r" redraws
     * the line in place; the bar is sized for the widest counts, so that it
     * keeps its width while the counts grow. */
    n = progress_counts(rest, sizeof rest, conv.total_frames, conv.total_samples, 1.0, elapsed, left);
    width = n + 12 + 10 < 79 ? 79 - 12 - n : 10;
    if (width > 30) width = 30;
    progress_counts(rest, sizeof rest, frames, samples, fraction, elapsed, left);
    for (i = 0; i < width; ++i) bar[i] = i < (size_t)(fraction * (double)width + 0.5) ? '#' : '.';
    bar[width] = '\0';
    n = (size_t)snprintf(line, sizeof line, "%-9s [%s]%s", state_name(state), bar, rest);
    if (n >= sizeof line) n = sizeof line - 1;
    fprintf(stderr, "\r%s", line);
    for (i = n; i < conv.drawn_len; ++i) fputc(' ', stderr);
    conv.drawn_len = n;
    conv.drawn = 1;
    if (state == RIX_RS_IDLE) progress_break();
    fflush(stderr);
}

void RIXAPI on_progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples)
{
    /* The prediction follows the last reports: ask once per report. */
    const double remaining = RixGetRemainingTime(rec, conv.total_frames, conv.total_samples);
    const double now = now_seconds();
    check_interrupt(rec);
    if (!conv.show) return;
    /* At most ten redraws a second, and every change of state. */
    if (state != conv.last_state || state == RIX_RS_IDLE || now - conv.last_draw >= 0.1) {
        conv.last_state = state;
        conv.last_draw = now;
        draw_progress(state, frames, samples, remaining);
    }
}
