/*
 * Shows an image in a control and scales previews to fit a panel. A display keeps its own copy of
 * the image, and painting draws that copy, or the background colour when there is none, into the
 * pixel buffer it is handed. A preview works out the fitted size, resizes into a temporary image
 * if needed, then places the display and gives it the result. Painting runs inside a live dialog,
 * so it lets no error out and puts the pending error and warning back as they were.
 */
#include "dialogs/ctl_display.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "image/bitmap.h"
#include "image/image.h"
#include "image/resize.h"
#include "platform/gdi/gdi.h"

namespace rix::dialogs {

namespace {

enum : int32_t { locPreviewTemp = 1 };

// Fills from x0, y0 up to but not including x1, y1, clipped to the buffer; a rectangle wholly
// outside draws nothing. Colours hold red in the low byte and pixels start with blue, so 0x0000FF
// is written as 0, 0, 255, 0.
void FillRect_(uint8_t *pixels, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
               int32_t height, uint32_t colour)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    const uint8_t b = static_cast<uint8_t>(colour >> 16), g = static_cast<uint8_t>(colour >> 8),
                  r = static_cast<uint8_t>(colour);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t *p = pixels + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0;
        }
    }
}

}  // namespace

bool IsImgValid(const Qimg *img)
{
    return img && img->Data && img->Width > 0 && img->Height > 0;
}

TDisplayControl::TDisplayControl(Form *owner, std::string name) : Control(owner, CtlKind::Display, std::move(name))
{
    TabStop = false;
    Color = clBlack;
    // The callback is looked up at each click, so it can be set or cleared after construction.
    OnClick = [this] {
        if (OnClickCB) OnClickCB(ClickUser);
    };
    OnMouse = [this](CtlEvent e, int32_t button, int32_t x, int32_t y) {
        if (e == CtlEvent::MouseDown && OnMouseDownCB) OnMouseDownCB(button, x, y, MouseDownUser);
        if (e == CtlEvent::MouseUp && OnMouseUpCB) OnMouseUpCB(button, x, y, MouseUpUser);
        if (e == CtlEvent::MouseMove && OnMouseMoveCB) OnMouseMoveCB(x, y, MouseMoveUser);
    };
}

TDisplayControl::~TDisplayControl()
{
    ImgFree(&Img);
}

void TDisplayControl::Paint(uint8_t *pixels, int32_t width, int32_t height, int32_t stride) noexcept
{
    if (!pixels || width <= 0 || height <= 0) return;
    // The form paints while its dialog runs: the errors and warnings of the
    // dialog stay as they were.
    const ErrSaved saved = ErrSave();
    const ErrorCode warning = LastWarning();
    const std::string warningText = WarnLastText();
    bool painted = false;
    try {
        MonCatchNext();
        Monitored("CtlDisplay.Paint", [&] {
            using namespace platform::gdi;
            HDC dc = CreateSurfaceDC(pixels, width, height, stride);
            if (!dc) return;
            struct Release {
                HDC dc;
                ~Release() { DeleteDC(dc); }
            } release{dc};
            if (IsImgValid(&Img)) {
                // The pixels of an 8-bit image are palette indexes, so the palette must be in the
                // DC before the image is drawn.
                if (Img.Bpp == 8) PalPut(Img.Palette, dc);
                ImgPut(&Img, dc, 0, 0);
            } else {
                ClearDC(dc, 0, 0, width, height, Color < 0 ? 0 : Color);
            }
            painted = true;
        });
    } catch (...) {
    }
    // Paints black when drawing failed. The test has to precede the two restores, after which
    // ErrNone would speak of the dialog's errors and not of this paint.
    if (!painted || !ErrNone()) FillRect_(pixels, stride, 0, 0, width, height, width, height, 0);
    ErrRestoreSaved(saved);
    ErrRestoreWarning(warning, warningText);
    if (FocusFrame) {
        // XOR with white inverts the background, so the frame stands out: black gives white,
        // 0x0000FF gives 0xFFFF00.
        const uint32_t ink = 0x00FFFFFFu ^ static_cast<uint32_t>(Color < 0 ? 0 : Color);
        CtlRect r = FocusRect;
        for (int32_t t = 0; t < FocusThickness; ++t) {
            FillRect_(pixels, stride, r.X, r.Y, r.X + r.Width, r.Y + 1, width, height, ink);
            FillRect_(pixels, stride, r.X, r.Y + r.Height - 1, r.X + r.Width, r.Y + r.Height, width, height, ink);
            FillRect_(pixels, stride, r.X, r.Y, r.X + 1, r.Y + r.Height, width, height, ink);
            FillRect_(pixels, stride, r.X + r.Width - 1, r.Y, r.X + r.Width, r.Y + r.Height, width, height, ink);
            // Each turn draws one ring further out: 10, 10, 20, 20 is followed by 9, 9, 22, 22.
            // FillRect_ cuts off what leaves the buffer.
            r = {r.X - 1, r.Y - 1, r.Width + 2, r.Height + 2};
        }
    }
}

// The panel must belong to a form, which becomes the owner; the returned pointer is valid until
// Display_Free or the end of the form.
TDisplayControl *Display_Create_VCL(Control *panel, int32_t x, int32_t y, int32_t width, int32_t height)
{
    TraceScope scope("CtlDisplay.Display_Create_VCL");
    Form &form = *panel->Owner;
    auto *c = form.Add<TDisplayControl>(panel, panel->Name + ".display");
    c->Bounds = {x, y, width, height};
    c->Repaint();
    return c;
}

void Display_SetBounds(TDisplayControl *control, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (control) control->SetBounds(x, y, width, height);
}

void Display_SetColor(TDisplayControl *control, int32_t colour)
{
    if (!control) return;
    control->SetColor(colour);
    control->Repaint();
}

void Display_ShowImg(TDisplayControl *control, Qimg *img)
{
    TraceScope scope("CtlDisplay.Display_ShowImg");
    if (!control) return;
    // The image is copied, so the caller may free its own at once, as Preview_Show does with its
    // temporary.
    ImgCopy(img, &control->Img);
    control->SetVisible(true);
    control->Repaint();
}

// Clears the caller's pointer, so a second call does nothing.
void Display_Free(TDisplayControl *&control)
{
    if (!control) return;
    ImgFree(&control->Img);
    if (control->Owner) control->Owner->Free(control);
    control = nullptr;
}

// Resets p without freeing a display it already holds, so Preview_Done comes first when p is
// reused. The 16 by 16 size is a placeholder until Preview_Show.
void Preview_Init(TPreview &p, Control *panel, int32_t border)
{
    TraceScope scope("CtlPreview.Preview_Init");
    p = TPreview{};
    p.Panel = panel;
    p.Border = border;
    p.Display = Display_Create_VCL(panel, 0, 0, 16, 16);
    Display_SetColor(p.Display, 0);
}

void Preview_SetColor(TPreview &p, int32_t colour)
{
    Display_SetColor(p.Display, colour);
}

void Preview_Show(TPreview &p, Qimg *img)
{
    Monitored("CtlPreview.Preview_Show", [&] {
        if (!img || img->Width == 0 || img->Height == 0 || !p.Panel) return;
        // The border counts on both sides: a panel 200 wide with border 4 leaves 192.
        const int32_t boxW = p.Panel->Bounds.Width - 2 * p.Border;
        const int32_t boxH = p.Panel->Bounds.Height - 2 * p.Border;
        const BoxFit fit = CalcBoxResize(img->Width, img->Height, boxW, boxH, false);
        // Shown width over image width, 0.25 for 384 shown as 96; the cast avoids integer
        // division.
        p.Scale = static_cast<double>(fit.Width) / img->Width;
        Qimg temp{};
        Qimg *shown = img;
        // Frees the resized copy on every way out, including an error in the display calls.
        struct FreeTemp {
            Qimg &t;
            ~FreeTemp() { ImgFree(&t); }
        } freeTemp{temp};
        if (fit.Width != img->Width || fit.Height != img->Height) {
            ImgResize(img, &temp, fit.Width, fit.Height);
            shown = &temp;
        }
        Display_SetBounds(p.Display, fit.OffsetX + 1, fit.OffsetY + 1, fit.Width, fit.Height);
        Display_ShowImg(p.Display, shown);
    });
}

void Preview_Done(TPreview &p)
{
    Display_Free(p.Display);
}

}  // namespace rix::dialogs
