/* A strict C99 host of the public header: it runs a few calls and checks what
 * they report.  Exit status 0 when everything matches. */
#include <stdio.h>
#include <string.h>

#include "rix.h"

/* Checks a handful of library calls from plain C around the life of one record: allocate it,
   provoke an error, format texts, free it. Most library calls are followed by a fetch of the last
   error or a direct look at their result. A failed check prints a line and adds to this count
   instead of stopping, so one run shows every failure, and the count decides the exit status. */
static int failures = 0;

static void expect(int cond, const char *what)
{
    if (!cond) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

static void RIXAPI progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples)
{
    (void)rec;
    (void)state;
    (void)frames;
    (void)samples;
}

int main(void)
{
    RixErrorRec e;
    char text[1100];
    /* Assigned without a cast, so the compiler itself compares the calling convention and
       parameter types with the public callback type; the function is not called here. */
    RixProgress cb = progress;
    RixRec *rec = RixAlloc();

    (void)cb;
    expect(rec != NULL, "RixAlloc returned NULL");
    RixGetLastError(&e);
    expect(e.Status == RIX_ST_OK, "RixAlloc did not succeed");
    expect(RixGetStatus(rec) == RIX_RS_IDLE, "a new record is not idle");

    RixGetElapsedTime(NULL);
    RixGetLastError(&e);
    expect(e.Status == RIX_ST_EXCEPTION && e.Category == 0 && e.Detail == 0, "a NULL record did not give 999");
    RixMakeErrorStr(&e, text);
    expect(strcmp(text, "Unknown error.") == 0, "wrong text for status 999");
    expect(RixCheckError() == RIX_TRUE, "RixCheckError missed the failure");

    /* 3725.5 seconds are 1 hour, 2 minutes and 5.5 seconds; the half second is dropped. */
    RixMakeTimeStr(3725.5, text);
    expect(strcmp(text, "01:02:05") == 0, "RixMakeTimeStr(3725.5)");

    RixFree(rec);
    RixGetLastError(&e);
    expect(e.Status == RIX_ST_OK, "RixFree did not succeed");
    expect(RIX_NOVALUE == -1357902468, "RIX_NOVALUE");
    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
