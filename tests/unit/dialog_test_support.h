// A window toolkit that plays the user: each form shown runs the next
// script of a queue, which acts on the form's controls through the same
// events a real window sends.  Forms shown without a script are cancelled.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogs/dialog_state.h"
#include "dialogs/toolkit.h"

namespace rix::test {

using dialogs::Control;
using dialogs::CtlEvent;
using dialogs::CtlEventArgs;
using dialogs::Form;

class ScriptedToolkit : public dialogs::Toolkit {
public:
    using Script = std::function<void(Form &)>;
    std::deque<Script> scripts;
    std::vector<std::string> captions;  // of every form shown, in order
    std::vector<std::string> texts;     // the text of every message box, lines joined by blanks

    int32_t ShowModal(Form &form) override
    {
        captions.push_back(form.Caption);
        if (Control *t = form.Find("labText")) {
            std::string text = t->Caption;
            for (char &c : text)
                if (c == '\n') c = ' ';
            texts.push_back(text);
        }
        // The script is this form's even when its activation shows another.
        Script s;
        if (!scripts.empty()) {
            s = std::move(scripts.front());
            scripts.pop_front();
        }
        form.UserEvent(form, CtlEvent::Activate, CtlEventArgs{});
        if (s) s(form);
        if (form.ModalResult == dialogs::mrNone) form.UserEvent(form, CtlEvent::Close, CtlEventArgs{});
        return form.ModalResult;
    }
    // Seven pixels a character, as the estimate of the library.
    int32_t TextWidth(const std::string &text, bool) override { return static_cast<int32_t>(text.size()) * 7; }
    void ProcessMessages() override {}
};

// Puts a scripted toolkit in place for the life of the object.
struct ToolkitScope {
    ScriptedToolkit tk;
    dialogs::Toolkit *previous;
    ToolkitScope() : previous(dialogs::SetDialogToolkit(&tk)) {}
    ~ToolkitScope() { dialogs::SetDialogToolkit(previous); }
    void Then(ScriptedToolkit::Script s) { tk.scripts.push_back(std::move(s)); }
};

inline Control &Ctl(Form &f, const std::string &name)
{
    Control *c = f.Find(name);
    if (!c) ADD_FAILURE() << "no control " << name << " in " << f.Name;
    static Control none(nullptr, dialogs::CtlKind::Label, "none");
    return c ? *c : none;
}

inline void Send(Form &f, Control &c, CtlEvent e, int32_t value = 0, const std::string &text = {})
{
    CtlEventArgs a;
    a.Value = value;
    a.Text = text;
    f.UserEvent(c, e, a);
}

inline void Click(Form &f, const std::string &name)
{
    Send(f, Ctl(f, name), CtlEvent::Click);
}
// Typing a text into an edit and leaving it.
inline void Type(Form &f, const std::string &name, const std::string &text)
{
    Send(f, Ctl(f, name), CtlEvent::Text, 0, text);
    Send(f, Ctl(f, name), CtlEvent::Exit);
}
inline void Choose(Form &f, const std::string &name, int32_t index)
{
    Send(f, Ctl(f, name), CtlEvent::Select, index);
}
inline void Check(Form &f, const std::string &name, bool on)
{
    Send(f, Ctl(f, name), CtlEvent::Check, on ? 1 : 0);
}
// Dragging a bar to a position without letting go, and letting go.
inline void Drag(Form &f, const std::string &name, int32_t position)
{
    Send(f, Ctl(f, name), CtlEvent::Press);
    Send(f, Ctl(f, name), CtlEvent::Position, position);
}
inline void Release(Form &f, const std::string &name)
{
    Send(f, Ctl(f, name), CtlEvent::Release);
}

}  // namespace rix::test
