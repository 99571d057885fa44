/*
 *   rixconv [options] INPUT... -o OUTPUT
 *   rixconv --info [--json] [--sequence] FILE...
 *   rixconv --formats
 *   rixconv --codecs FORMAT [-s WxH] [--json]
 *
 * Exit codes: 0 success, 1 unusable output, 2 aborted, 3 any other failure,
 * 64 usage error, 66 unreadable input, 130 interrupted by Ctrl-C (SIGINT; SIGTERM gives 143).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "rixconv.h"

/* Starts the library's trace log; a bare name would go next to the program,
 * so it is kept in the current folder. */
static int start_log(const Options *o)
{
    const size_t n = strlen(o->log) + 3;
    char *path = xmalloc(n);
    FILE *probe;
    snprintf(path, n, "%s%s", strchr(o->log, '/') ? "" : "./", o->log);
    probe = fopen(path, "a");
    if (!probe) {
        fprintf(stderr, "%s: cannot write the log %s: %s\n", prog, o->log, strerror(errno));
        free(path);
        return EXIT_FAILED;
    }
    fclose(probe);
    RixLogStart(path);
    if (o->log_extra) RixLogExtra(RIX_TRUE);
    free(path);
    return 0;
}

static int run(const Options *o)
{
    switch (o->mode) {
    case MODE_HELP:
        help(stdout);
        return fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
    case MODE_VERSION:
        printf("rixconv %s (RIX %s)\n", RIXCONV_VERSION, RIXCONV_VERSION);
        return EXIT_DONE;
    case MODE_GENERATE:
        return generate(o->generate, stdout);
    case MODE_INFO:
        return run_info(o);
    case MODE_FORMATS:
        return run_formats();
    case MODE_CODECS:
        return run_codecs(o);
    default:
        return run_convert(o);
    }
}

int main(int argc, char **argv)
{
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc == 0 && o.log) rc = start_log(&o);
    if (rc == 0) {
        rc = run(&o);
        if (o.log) RixLogStop();
    }
    options_free(&o);
    return rc;
}
