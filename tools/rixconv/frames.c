/* What rixconv does to every frame, in the video function the library calls
 * before it converts a frame to the output depth: the cut of --crop, the
 * boxes of --fit and --pad, the library's image functions in the order
 * they were given, and the caption of --text.  Everything goes through the
 * image and text functions of rix.h. */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>

#include "rixconv.h"

void fit_in_box(int32_t w, int32_t h, int32_t box_w, int32_t box_h, int32_t *fit_w, int32_t *fit_h)
{
    /* The size RixImgShowInRect gives a picture in a box when it may
     * enlarge it: the box's width or height, whichever the aspect allows. */
    const double dx = (double)box_w / w, dy = (double)box_h / h;
    if (dx >= dy) {
        *fit_h = box_h;
        *fit_w = (int32_t)(dy * w);
    } else {
        *fit_w = box_w;
        *fit_h = (int32_t)(dx * h);
    }
    if (*fit_w < 1) *fit_w = 1;
    if (*fit_h < 1) *fit_h = 1;
}

/* The failure of the last image function, reported once; the conversion
 * then stops. */
static int failed(RixRec *rec, const char *what, int32_t frame)
{
    RixErrorRec e;
    char message[ERROR_TEXT];
    RixGetLastError(&e);
    if (e.Status == RIX_ST_OK) return 0;
    RixMakeErrorStr(&e, message);
    if (!conv.frame_failed) {
        progress_break();
        fprintf(stderr, "%s: frame %d: %s: %s\n", prog, (int)frame + 1, what, message);
        conv.frame_failed = 1;
        conv.aborted = 1;
        RixAbort(rec);
    }
    return 1;
}

/* Cuts the rectangle of --crop out of the frame (clipped to it). */
static void crop(Qimg *img, const Options *o)
{
    int32_t w, h, bpp, size, x0, y0, cw, ch, y;
    uint8_t *data, *palette, saved[768], *pixels;
    size_t bytes, row;
    RixImgGetInfo(img, &w, &h, &bpp, &size, &data, &palette);
    x0 = o->crop_x < w ? o->crop_x : w - 1;
    y0 = o->crop_y < h ? o->crop_y : h - 1;
    cw = o->crop_w < w - x0 ? o->crop_w : w - x0;
    ch = o->crop_h < h - y0 ? o->crop_h : h - y0;
    if (cw == w && ch == h) return;
    bytes = (size_t)img->BytesPP;
    row = (size_t)cw * bytes;
    pixels = xmalloc(row * (size_t)ch);
    for (y = 0; y < ch; ++y)
        memcpy(pixels + row * (size_t)y, data + ((size_t)(y0 + y) * (size_t)w + (size_t)x0) * bytes, row);
    memcpy(saved, palette, sizeof saved);
    RixImgSetPixels(img, cw, ch, bpp, pixels, saved);
    free(pixels);
}

/* Scales the frame to the output size; with --fit or --pad the picture keeps
 * its aspect and bars fill the rest of the box. */
static void scale(Qimg *img, const Job *j, RixRec *rec, int32_t frame)
{
    const Options *o = j->o;
    int32_t w = img->Width, h = img->Height, pw = j->width, ph = j->height;
    if (o->fit_w || o->pad_w) fit_in_box(w, h, j->width, j->height, &pw, &ph);
    if (pw != w || ph != h) {
        RixImgResample(img, pw, ph);
        if (failed(rec, "resampling", frame)) return;
    }
    if (pw != j->width || ph != j->height) {
        const int32_t left = (j->width - pw) / 2, top = (j->height - ph) / 2;
        RixImgBorder(img, left, top, j->width - pw - left, j->height - ph - top, o->pad_w ? o->pad_colour : 0);
        failed(rec, "padding", frame);
    }
}

static void apply(Qimg *img, const ImageOp *op)
{
    const int32_t r = (int32_t)op->v[0], g = (int32_t)op->v[1], b = (int32_t)op->v[2];
    switch (op->kind) {
    case OP_GAMMA:
        RixImgGamma(img, op->v[0], op->v[1], op->v[2]);
        break;
    case OP_BRIGHTNESS:
        RixImgBrightness(img, r, g, b);
        break;
    case OP_CONTRAST:
        RixImgContrast(img, r, g, b);
        break;
    case OP_WHITE_BALANCE:
        RixImgWhiteBalance(img, r, g, b);
        break;
    case OP_SHARPEN:
        RixImgSharpen(img);
        break;
    case OP_BLUR:
        RixImgSoften(img);
        break;
    case OP_EDGES:
        RixImgFindEdges(img);
        break;
    case OP_EMBOSS:
        RixImgEdgeEnhance(img);
        break;
    case OP_DEINTERLACE:
        /* The library keeps rows 1, 3, 5 when asked to keep the even lines
         * (counted from 1): that is the bottom field. */
        RixImgDeinterlace(img, op->v[0] != 0 ? RIX_TRUE : RIX_FALSE, op->v[1] != 0 ? RIX_FALSE : RIX_TRUE);
        break;
    case OP_BORDER:
        RixImgBorder(img, (int32_t)op->v[0], (int32_t)op->v[1], (int32_t)op->v[2], (int32_t)op->v[3], op->colour);
        break;
    }
}

/* Room between a caption at a named place and the frame's edges. */
#define CAPTION_MARGIN 8

int caption_prepare(Job *j)
{
    const Options *o = j->o;
    const int effect = o->shadow || o->outline;
    int32_t w = 0, h = 0;
    RixErrorRec e;
    char message[ERROR_TEXT];
    if (!o->text) return 0;
    j->caption = RixTextAlloc();
    if (j->caption) {
        RixTextSetFont(j->caption, o->font ? o->font : "Arial", o->font_size ? o->font_size : 24, 0);
        RixTextSetColor(j->caption, o->text_colour, o->effect_colour, 0, RIX_TRUE);
        /* A shadow 2 pixels right and down, or an outline 1 pixel wide. */
        RixTextShadow(j->caption, o->shadow ? 1 : o->outline ? 2 : 0, o->outline ? 1 : 2, o->outline ? 1 : 2);
        RixTextGetExtents(j->caption, o->text, &w, &h);
    }
    RixGetLastError(&e);
    if (!j->caption || e.Status != RIX_ST_OK) {
        RixMakeErrorStr(&e, message);
        fprintf(stderr, "%s: --text: %s\n", prog, message);
        return EXIT_FAILED;
    }
    /* Both effects add two rows and columns to the text's extent. */
    j->caption_w = w + (effect ? 2 : 0);
    j->caption_h = h + (effect ? 2 : 0);
    return 0;
}

/* Draws the caption where --text-pos puts it. */
static void caption(Qimg *img, const Job *j, RixRec *rec, int32_t frame)
{
    const Options *o = j->o;
    const int32_t fw = img->Width, fh = img->Height, w = j->caption_w, h = j->caption_h;
    int32_t x, y;
    if (o->text_place == TEXT_AT_XY) {
        x = o->text_x < 0 ? fw + o->text_x - w : o->text_x;
        y = o->text_y < 0 ? fh + o->text_y - h : o->text_y;
    } else {
        const int col = (int)(o->text_place - TEXT_AT_TOP_LEFT) % 3, row = (int)(o->text_place - TEXT_AT_TOP_LEFT) / 3;
        x = col == 0 ? CAPTION_MARGIN : col == 1 ? (fw - w) / 2 : fw - CAPTION_MARGIN - w;
        y = row == 0 ? CAPTION_MARGIN : row == 1 ? (fh - h) / 2 : fh - CAPTION_MARGIN - h;
    }
    RixTextOut(img, j->caption, x, y, o->text);
    failed(rec, "caption", frame);
}

static const char *op_name(enum ImageOpKind kind)
{
    static const char *const names[] = {"gamma", "brightness", "contrast", "white balance", "sharpen",
                                        "blur",  "edges",      "emboss",   "deinterlace",   "border"};
    return names[kind];
}

void RIXAPI on_video_function(RixRec *rec, Qimg *img, int32_t frame)
{
    const Job *j = conv.job;
    const Options *o = j->o;
    int i;
    check_interrupt(rec);
    if (!img || img->Size <= 0 || conv.frame_failed) return;
    if (j->geometry) {
        if (o->crop_w) {
            crop(img, o);
            if (failed(rec, "cropping", frame)) return;
        }
        scale(img, j, rec, frame);
    }
    for (i = 0; i < o->nops && !conv.frame_failed; ++i) {
        apply(img, &o->ops[i]);
        failed(rec, op_name(o->ops[i].kind), frame);
    }
    if (j->caption && !conv.frame_failed) caption(img, j, rec, frame);
}
