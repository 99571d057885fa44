// A slider: a floating-point value between a minimum and a maximum, shown
// with a scroll bar that reports dragging and a read-only edit field with
// the value at a number of decimals.
#pragma once

#include <cstdint>

#include "dialogs/form_basic.h"

namespace rix::dialogs {

struct Slider {
    QScrollbar2 *ScrollBar = nullptr;
    Control *Edit = nullptr;  // or none
    double Value = 0, Min = 0, Max = 100, Step = 1, Page = 1;
    int32_t Decimals = 0;
    int32_t Range = 100;    // scroll positions 0..Range
    bool Tracking = true;   // the scroll bar's tracking-finished flag at the last change
    bool Updating = false;  // set while the slider moves its own scroll bar
};

// Takes the scroll bar (replaced by a reporting one, the old one freed) and
// the edit (made read-only, no tab stop, on the button face).
void Slider_Init(Slider &s, Control *scrollBar, Control *edit);
void Slider_Prepare(Slider &s, int32_t decimals, double min, double max, double step, double page);
void Slider_SetValue(Slider &s, double value);
double Slider_GetFloat(const Slider &s);
// The scroll bar's change handler.
void Slider_OnChange(Slider &s);
void _EdShowValue(Slider &s);
void Slider_Done(Slider &s);

}  // namespace rix::dialogs
