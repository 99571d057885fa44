// The window toolkit of the dialogs over FLTK 1.3 and X11: the module the
// library loads when it first shows a dialog.  Its one entry point opens the
// display and hands out the toolkit.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/fltk/widgets.h"

namespace rix::dialogs::fltk {

namespace {

// The design size of the dialogs' font (about 9 points on a screen of 96
// pixels per inch).
constexpr int FontDesignSize = 12;

void Quiet(const char *, ...) {}

Fl_Event_Dispatch gNextDispatch = nullptr;

// Dialog keys first, then the usual dispatch (or one the host had set).
int Dispatch(int event, Fl_Window *window)
{
    if (DialogKey(event, window)) return 1;
    return gNextDispatch ? gNextDispatch(event, window) : Fl::handle_(event, window);
}

class FltkToolkit : public Toolkit {
public:
    int32_t ShowModal(Form &form) override;
    int32_t TextWidth(const std::string &text, bool bold) override;
    void ProcessMessages() override { Fl::check(); }
};

FltkToolkit gToolkit;
bool gOpened = false;

// The desktop's scale: Xft.dpi, which desktops set for their scaling, over
// the 96 pixels per inch the dialogs are designed for.
double DesktopScale(Display *d)
{
    double dpi = 96;
    if (const char *v = XGetDefault(d, "Xft", "dpi")) {
        const double x = std::atof(v);
        if (x >= 48 && x <= 960) dpi = x;
    }
    return dpi / 96.0;
}

bool OpenDisplay(std::string &why)
{
    // Opened here rather than by FLTK, which ends the process when it
    // cannot open one.
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        const char *name = std::getenv("DISPLAY");
        why = std::string("the display ") + (name ? name : "") + " cannot be opened.";
        return false;
    }
    fl_open_display(d);
    Metrics &m = Screen();
    m.scale = DesktopScale(d);
    m.baseFontSize = FontDesignSize;
    m.fontSize = std::max(1, static_cast<int>(std::lround(FontDesignSize * m.scale)));
    FL_NORMAL_SIZE = m.fontSize;
    // A light theme of today's desktops.
    Fl::scheme("gtk+");
    Fl::background(0xF6, 0xF5, 0xF4);
    Fl::background2(0xFF, 0xFF, 0xFF);
    Fl::foreground(0x2E, 0x34, 0x36);
    Fl::set_color(FL_SELECTION_COLOR, 0x35, 0x84, 0xE4);
    Fl::visible_focus(1);
    gNextDispatch = Fl::event_dispatch();
    Fl::event_dispatch(Dispatch);
    Fl::warning = Quiet;
    Fl::error = Quiet;
    return true;
}

void WaitMapped(Fl_Window &w)
{
    // Until the window is on screen: the first events and a look at it
    // find it there.
    for (int i = 0; i < 200 && !fl_xid(&w); ++i) Fl::wait(0.01);
    XSync(fl_display, False);
    Fl::check();
}

int32_t FltkToolkit::ShowModal(Form &form)
{
    FormView view(form);
    Fl_Double_Window &w = *view.window;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh);
    w.position(sx + std::max(0, (sw - w.w()) / 2), sy + std::max(0, (sh - w.h()) / 2));
    w.set_modal();
    w.show();
    // Activated before any event is handled: what the user does as soon as
    // the window appears is not lost to a form that is not active yet.
    if (form.ActiveControl)
        if (WidgetPeer *p = view.PeerOf(form.ActiveControl); p && p->widget) p->widget->take_focus();
    form.UserEvent(form, CtlEvent::Activate, CtlEventArgs{});
    WaitMapped(w);
    while (form.ModalResult == mrNone && w.shown()) Fl::wait(0.5);
    // Focus leaving the controls as the window goes tells the form nothing.
    form.Active = false;
    w.hide();
    Fl::check();
    return form.ModalResult == mrNone ? mrCancel : form.ModalResult;
}

int32_t FltkToolkit::TextWidth(const std::string &text, bool bold)
{
    fl_font(bold ? FL_HELVETICA_BOLD : FL_HELVETICA, Screen().fontSize);
    return static_cast<int32_t>(std::ceil(fl_width(text.c_str()) / Screen().scale));
}

}  // namespace

}  // namespace rix::dialogs::fltk

// The entry point: the toolkit for the layout version the library was built
// with, or null with the reason.
extern "C" __attribute__((visibility("default"))) rix::dialogs::Toolkit *RixDialogsToolkit(int32_t version, char *why,
                                                                                           size_t whySize)
{
    using namespace rix::dialogs::fltk;
    std::string reason;
    if (version != rix::dialogs::ToolkitVersion) {
        reason = "the dialog module is of another version of the library.";
    } else if (gOpened || OpenDisplay(reason)) {
        gOpened = true;
        return &gToolkit;
    }
    if (why && whySize) {
        std::strncpy(why, reason.c_str(), whySize - 1);
        why[whySize - 1] = '\0';
    }
    return nullptr;
}
