/* A first host of the library: allocate a conversion record, start a trace
 * log, provoke a failure, print the status and its message, free everything.
 *
 *   rix_status_demo [TRACE-FILE]
 */
#include <stdio.h>
#include <stdlib.h>

#include "rix.h"

static void print_status(const char *what)
{
    RixErrorRec e;
    char message[1100];
    RixGetLastError(&e);
    RixMakeErrorStr(&e, message);
    printf("%-34s status %4d (category %d, detail %d): %s\n", what, (int)e.Status, (int)e.Category, (int)e.Detail,
           message);
}

int main(int argc, char **argv)
{
    const char *trace = argc > 1 ? argv[1] : "/tmp/rix_status_demo_trace.txt";
    RixRec *rec;
    char elapsed[32];

    RixLogStart(trace);
    RixLogExtra(RIX_TRUE);

    rec = RixAlloc();
    print_status("RixAlloc");
    if (!rec) return 1;
    printf("record state %d, elapsed %.2f s\n", (int)RixGetStatus(rec), RixGetElapsedTime(rec));

    /* A nil record is refused: the call fails without a recorded error. */
    RixGetElapsedTime(NULL);
    print_status("RixGetElapsedTime(NULL)");

    RixMakeTimeStr(3725.5, elapsed);
    print_status("RixMakeTimeStr(3725.5)");
    printf("3725.5 seconds read %s\n", elapsed);

    RixFree(rec);
    print_status("RixFree");
    RixLogStop();
    printf("trace log written to %s\n", trace);
    return 0;
}
