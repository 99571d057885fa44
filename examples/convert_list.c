/* The conversion of a list of files, step by step, as a host does it:
 *
 *   1. allocate a conversion record,
 *   2. collect the input files in a file list (a wildcard pattern),
 *   3. name the output file (its extension selects the format),
 *   4. register a source callback that hands out one listed file per block
 *      and a progress callback,
 *   5. run RixConvert and report its status,
 *   6. free the record and the list.
 *
 *   rix_convert_list PATTERN OUTPUT
 *   rix_convert_list 'frames/f*.bmp' out/copy0001.bmp
 */
#include <stdio.h>

#include "rix.h"

/* The callbacks receive only the record, so the list is kept here. */
static RixList *inputs;
static int32_t total_frames;

/* Block n of the video source is the n-th file of the list; after the last
 * one the source is finished. */
static void RIXAPI video_source(RixRec *rec, int32_t block)
{
    char name[4096 + 512];
    RixListGetName(inputs, block, name);
    if (name[0] == '\0')
        RixSrcFinished(rec);
    else
        RixSrcSetFile(rec, name);
}

static void RIXAPI progress(RixRec *rec, int32_t state, int32_t frames, int32_t samples)
{
    static const char *const names[] = {"idle", "preparing", "palette", "saving"};
    char left[32];
    /* Call the prediction once per report: it follows the last reports. */
    RixMakeTimeStr(RixGetRemainingTime(rec, total_frames, 0), left);
    (void)samples;
    if (state == RIX_RS_IDLE || frames % 10 == 0)
        printf("  %-9s %4d of %d frames, %s left\n", state >= 0 && state <= 3 ? names[state] : "?", (int)frames,
               (int)total_frames, left);
}

int main(int argc, char **argv)
{
    RixRec *rec;
    RixErrorRec status;
    char message[1100];
    int32_t width, height, bpp, result;

    if (argc != 3) {
        fprintf(stderr, "usage: %s PATTERN OUTPUT\n", argv[0]);
        return 64;
    }

    /* 1. The record, with 320 x 240, 24 bits, 30 frames per second. */
    rec = RixAlloc();
    if (!rec) return 3;

    /* 2. The files the pattern matches, sorted by name; only files whose
     *    images the library can read are listed. */
    inputs = RixListAlloc();
    if (RixListAdd(inputs, argv[1], RIX_FF_VIDEO) == 0) {
        fprintf(stderr, "%s: no readable image matches %s\n", argv[0], argv[1]);
        RixListFree(inputs);
        RixFree(rec);
        return 66;
    }
    total_frames = RixListGetFrameCount(inputs);
    RixListGetMaxRes(inputs, &width, &height, &bpp);
    printf("%d files, %d frames, largest %d x %d, %d bits\n", (int)RixListGetFileCount(inputs), (int)total_frames,
           (int)width, (int)height, (int)bpp);

    /* 3. The output, at the size and depth of the largest input.  A number
     *    in a still-image name makes a numbered sequence. */
    RixSetOutputFile(rec, argv[2], "");
    RixSetResolution(rec, width, height);
    RixSetBpp(rec, bpp);

    /* 4. The callbacks. */
    RixAssignVideoSource(rec, video_source);
    RixAssignProgress(rec, progress);

    /* 5. The conversion; its status names any failure. */
    result = RixConvert(rec);
    RixGetLastError(&status);
    RixMakeErrorStr(&status, message);
    printf("RixConvert: status %d: %s\n", (int)result, message);

    /* 6. Clean up. */
    RixFree(rec);
    RixListFree(inputs);
    return result == RIX_ST_OK ? 0 : result == RIX_ST_BADOUTPUT ? 1 : result == RIX_ST_ABORTED ? 2 : 3;
}
