// The window layer of the dialogs over FLTK 1.3: one FLTK widget per
// control of a form, kept in step with the control through its peer, and
// the user's actions sent back to the form as events.
//
// Design pixels become screen pixels by the scale of the desktop (its
// Xft.dpi over 96); fonts grow with it.
#pragma once

#include <FL/Fl_Widget.H>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/toolkit.h"

class Fl_Double_Window;
class Fl_Window;

namespace rix::dialogs::fltk {

struct Metrics {
    double scale = 1.0;     // screen pixels per design pixel
    int fontSize = 12;      // of the dialogs' font, in screen pixels
    int baseFontSize = 12;  // the same in design pixels
};
Metrics &Screen();

// A design length in screen pixels.
int Px(double designPixels);
// The FLTK colour of a control colour.
unsigned int FlColor(int32_t colour);
// A caption as FLTK draws it literally ('@' doubled; '&' doubled unless it
// marks a mnemonic).
std::string Literal(const std::string &text, bool mnemonic);

class FormView;

// The peer of one control: creates its widget, applies every change of the
// control to it.
class WidgetPeer : public Peer {
public:
    WidgetPeer(FormView &view, Control &control);
    ~WidgetPeer() override;
    void Changed(CtlProp prop) override;

    FormView &view;
    Control &control;
    Fl_Widget *widget = nullptr;
    std::string label;  // the label FLTK draws (kept alive here)
    // Radio groups: their buttons; drop-down lists: their menu.
    std::vector<Fl_Widget *> buttons;
    std::vector<std::string> itemLabels;
    void *menu = nullptr;

    // The control's rectangle in window coordinates, scaled.
    void Place();
    void ApplyAll();
    void Send(CtlEvent event, int32_t value = 0, const std::string &text = {});
    void SendMouse(CtlEvent event, int32_t button);

private:
    void Create();
    void ApplyCaption();
    void ApplyItems();
    void ApplyItemIndex();
    void ApplyRange();
    void ApplyFont();
};

// The window of a form with the peers of its controls.
class FormView {
public:
    explicit FormView(Form &form);
    ~FormView();
    Form &form;
    std::unique_ptr<Fl_Double_Window> window;
    std::vector<std::unique_ptr<WidgetPeer>> peers;
    WidgetPeer *PeerOf(const Control *c) const;
    // The design position of a control's top-left corner in the window.
    void DesignOrigin(const Control &c, int32_t &x, int32_t &y) const;
    // Escape: the Cancel button, else closing the form.
    void Escape();
    // Enter: the default button.
    bool Enter();

private:
    void Build(Control &c);
};

// Enter and Escape in a form's window, before its controls see them: Enter
// presses the focused button or the default one, Escape the Cancel button.
// Returns 1 when the key was taken.
int DialogKey(int event, Fl_Window *window);

}  // namespace rix::dialogs::fltk
