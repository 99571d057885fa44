/*
 * Links a floating-point value to a scroll bar that knows whole positions only, and writes it
 * rounded into an edit. Slider_Init comes first, then Slider_Prepare sets the limits and
 * positions; after that Slider_SetValue moves the bar from the value and Slider_OnChange reads the
 * value from the bar. The Updating flag keeps the two directions apart.
 */
#include "dialogs/ctl_slider.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/utils.h"

namespace rix::dialogs {

namespace {

enum : int32_t { locClone = 1 };

// The highest scroll range the slider uses (kept below the scroll bar's
// limit of 2^31 - 1 with room for the page).
constexpr double RangeMax = 2147483631.0;

}  // namespace

void Slider_Init(Slider &s, Control *scrollBar, Control *edit)
{
    TraceScope scope("CtlSlider.Slider_Init");
    s = Slider{};
    s.ScrollBar = CloneScrollBar2(scrollBar, true);
    if (!s.ScrollBar) ErrRaise(GenErr::InvalidType, locClone);
    s.Edit = edit;
    if (edit) {
        edit->ReadOnly = true;
        edit->TabStop = false;
        edit->SetColor(clBtnFace);
    }
}

void Slider_Prepare(Slider &s, int32_t decimals, double min, double max, double step, double page)
{
    TraceScope scope("CtlSlider.Slider_Prepare");
    s.Updating = true;
    s.Decimals = decimals;
    s.Min = min;
    s.Max = max < min ? min : max;
    s.Step = step;
    s.Page = page;
    s.Value = s.Min;
    if (SameFloat(step, 0)) {
        s.Range = 0;
    } else {
        // With 0 to 10 in steps of 0.5 this gives a Range of 20; a page of 2 then becomes 2 * 20 /
        // 10 = 4 positions below.
        const double r = std::trunc((s.Max - s.Min) / step);
        s.Range = static_cast<int32_t>(std::clamp(r, 0.0, RangeMax));
    }
    if (Control *bar = s.ScrollBar) {
        bar->SetRange(0, s.Range);
        if (SameFloat(s.Min, s.Max)) {
            bar->SetEnabled(false);
            bar->SetChanges(1, 1);
        } else {
            bar->SetEnabled(true);
            const double large = std::clamp(page * s.Range / (s.Max - s.Min), -RangeMax, RangeMax);
            bar->SetChanges(1, static_cast<int32_t>(RoundEven(large)));
        }
    }
    s.Updating = false;
}

void Slider_SetValue(Slider &s, double value)
{
    // Whole positions are coarser than the value: 2.6 in 0 to 10 with Range 20 lands on position
    // 5, which reads back as 2.5. With the flag up Slider_OnChange returns at once and 2.6 stays.
    s.Updating = true;
    s.Value = std::clamp(value, s.Min, s.Max);
    if (s.ScrollBar && s.ScrollBar->Enabled && !SameFloat(s.Min, s.Max)) {
        const double p = (s.Value - s.Min) * s.Range / (s.Max - s.Min);
        s.ScrollBar->SetPosition(static_cast<int32_t>(RoundEven(std::clamp(p, 0.0, RangeMax))));
    }
    _EdShowValue(s);
    s.Updating = false;
}

double Slider_GetFloat(const Slider &s)
{
    return s.Value;
}

void Slider_OnChange(Slider &s)
{
    if (s.Updating || !s.ScrollBar) return;
    const double fraction = s.Range > 0 ? static_cast<double>(s.ScrollBar->Position) / s.Range : 0.0;
    // Rounding can carry the value past a limit that has more decimals than are shown, so the
    // clamp comes after it.
    s.Value = std::clamp(RoundEx(s.Min + (s.Max - s.Min) * fraction, s.Decimals), s.Min, s.Max);
    s.Tracking = s.ScrollBar->TrackingFinished;
    _EdShowValue(s);
    s.ScrollBar->Repaint();
}

void _EdShowValue(Slider &s)
{
    if (s.Edit) s.Edit->SetText(FloatStr(RoundEx(s.Value, s.Decimals), 0, s.Decimals));
}

void Slider_Done(Slider &s)
{
    if (s.ScrollBar && s.ScrollBar->Owner) s.ScrollBar->Owner->Free(s.ScrollBar);
    s.ScrollBar = nullptr;
}

}  // namespace rix::dialogs
