// The display control that shows an image inside a form, and the preview
// that fits an image into a panel through it.
#pragma once

#include <cstdint>

#include "dialogs/toolkit.h"
#include "rix.h"

namespace rix::dialogs {

class TDisplayControl : public Control {
public:
    TDisplayControl(Form *owner, std::string name);
    ~TDisplayControl() override;

    Qimg Img{};  // its own copy of the image shown
    // Callbacks with the user value each was set with; the mouse callbacks
    // get a button code (1 left, 2 right, 4 middle) and the position.
    using ClickFn = void (*)(void *user);
    using MouseFn = void (*)(int32_t button, int32_t x, int32_t y, void *user);
    using MoveFn = void (*)(int32_t x, int32_t y, void *user);
    ClickFn OnClickCB = nullptr;
    void *ClickUser = nullptr;
    MouseFn OnMouseDownCB = nullptr;
    void *MouseDownUser = nullptr;
    MoveFn OnMouseMoveCB = nullptr;
    void *MouseMoveUser = nullptr;
    MouseFn OnMouseUpCB = nullptr;
    void *MouseUpUser = nullptr;
    // A focus frame drawn Thickness times, one pixel larger on every side
    // each time.
    bool FocusFrame = false;
    CtlRect FocusRect{};
    int32_t FocusThickness = 1;

    void Paint(uint8_t *pixels, int32_t width, int32_t height, int32_t stride) noexcept override;
};

// Pixel data present, width and height above 0.
bool IsImgValid(const Qimg *img);

TDisplayControl *Display_Create_VCL(Control *panel, int32_t x, int32_t y, int32_t width, int32_t height);
void Display_SetBounds(TDisplayControl *control, int32_t x, int32_t y, int32_t width, int32_t height);
void Display_SetColor(TDisplayControl *control, int32_t colour);
void Display_ShowImg(TDisplayControl *control, Qimg *img);
void Display_Free(TDisplayControl *&control);

struct TPreview {
    bool KeepSize = false;  // show the image at its own size (never set)
    double Scale = 1.0;     // displayed width / image width of the last preview
    Control *Panel = nullptr;
    int32_t Border = 0;
    TDisplayControl *Display = nullptr;
};

void Preview_Init(TPreview &p, Control *panel, int32_t border);
void Preview_SetColor(TPreview &p, int32_t colour);
// Shows img shrunk (never enlarged) to the panel less its border, centred.
void Preview_Show(TPreview &p, Qimg *img);
void Preview_Done(TPreview &p);

}  // namespace rix::dialogs
