/* A per-frame video function: the host draws on every frame of a conversion
 * by writing into the pixels of the Qimg the library hands it.
 *
 * Each frame gets a red bar along its bottom edge that grows with the frame
 * number, and the frame number in binary as 16 black or white cells along
 * its top edge (most significant bit first), so that the result shows which
 * frame is which.
 *
 *   rix_draw_frames PATTERN OUTPUT
 *   rix_draw_frames 'frames/f*.bmp' out/marked0001.bmp
 */
#include <stdint.h>
#include <stdio.h>

#include "rix.h"

static RixList *inputs;
static int32_t total_frames;

static void RIXAPI video_source(RixRec *rec, int32_t block)
{
    char name[4096 + 512];
    RixListGetName(inputs, block, name);
    if (name[0] == '\0')
        RixSrcFinished(rec);
    else
        RixSrcSetFile(rec, name);
}

/* The palette entry nearest to a colour, for 8-bit frames. */
static int nearest_index(const Qimg *img, int r, int g, int b)
{
    int i, best = 0;
    long best_d = -1;
    for (i = 0; i < 256; ++i) {
        const uint8_t *p = img->Palette + i * 3; /* blue, green, red */
        const long d = (long)(p[2] - r) * (p[2] - r) + (long)(p[1] - g) * (p[1] - g) + (long)(p[0] - b) * (p[0] - b);
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

/* Fills a rectangle with one colour, whatever the frame's depth.  Rows are
 * stored top first without gaps; 15 and 16 bits are little-endian 5-5-5 and
 * 5-6-5 words, 24 and 32 bits blue, green, red (and an unused byte). */
static void fill(Qimg *img, int x0, int y0, int x1, int y1, int r, int g, int b)
{
    const int bytes = img->BytesPP;
    uint32_t word = 0;
    int x, y, index = 0;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > img->Width) x1 = img->Width;
    if (y1 > img->Height) y1 = img->Height;
    if (img->Bpp == 8) index = nearest_index(img, r, g, b);
    if (img->Bpp == 15) word = (uint32_t)((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    if (img->Bpp == 16) word = (uint32_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    for (y = y0; y < y1; ++y) {
        uint8_t *p = img->Data + ((size_t)y * (size_t)img->Width + (size_t)x0) * (size_t)bytes;
        for (x = x0; x < x1; ++x, p += bytes) {
            switch (img->Bpp) {
            case 8:
                p[0] = (uint8_t)index;
                break;
            case 15:
            case 16:
                p[0] = (uint8_t)word;
                p[1] = (uint8_t)(word >> 8);
                break;
            case 32:
                p[3] = 0; /* fall through */
            case 24:
                p[0] = (uint8_t)b;
                p[1] = (uint8_t)g;
                p[2] = (uint8_t)r;
                break;
            default:
                return;
            }
        }
    }
}

/* Called once for every frame, after it has been resampled to the output
 * size and before it is converted to the output depth; the frame may be
 * changed in place.  For 8-bit output every frame comes twice: once while the
 * palette is built (RixGetStatus gives 2), once while saving (3). */
static void RIXAPI draw(RixRec *rec, Qimg *img, int32_t frame)
{
    const int w = img->Width, h = img->Height;
    const int bar = total_frames > 0 ? (int)((int64_t)w * (frame + 1) / total_frames) : w;
    const int cell = w / 16;
    int bit;
    (void)rec;
    if (!img->Data || img->Size <= 0 || cell < 1 || h < 16) return;
    fill(img, 0, h - 6, bar, h, 255, 0, 0);
    for (bit = 0; bit < 16; ++bit) {
        const int on = (frame >> (15 - bit)) & 1;
        fill(img, bit * cell, 0, (bit + 1) * cell, 8, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0);
    }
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
    rec = RixAlloc();
    inputs = RixListAlloc();
    if (!rec || !inputs) return 3;
    if (RixListAdd(inputs, argv[1], RIX_FF_VIDEO) == 0) {
        fprintf(stderr, "%s: no readable image matches %s\n", argv[0], argv[1]);
        RixListFree(inputs);
        RixFree(rec);
        return 66;
    }
    total_frames = RixListGetFrameCount(inputs);
    RixListGetMaxRes(inputs, &width, &height, &bpp);

    RixSetOutputFile(rec, argv[2], "");
    RixSetResolution(rec, width, height);
    RixSetBpp(rec, bpp);
    RixAssignVideoSource(rec, video_source);
    RixAssignVideoFunc(rec, draw);

    result = RixConvert(rec);
    RixGetLastError(&status);
    RixMakeErrorStr(&status, message);
    printf("%d frames marked: status %d: %s\n", (int)total_frames, (int)result, message);

    RixFree(rec);
    RixListFree(inputs);
    return result == RIX_ST_OK ? 0 : result == RIX_ST_BADOUTPUT ? 1 : result == RIX_ST_ABORTED ? 2 : 3;
}
