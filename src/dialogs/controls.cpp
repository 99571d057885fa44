// The form and control records, the dispatch of the user's actions, and the
// window toolkit module loaded on first use.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "dialogs/dialog_state.h"
#include "dialogs/driver_dialog.h"
#include "dialogs/toolkit.h"
#include "platform/module.h"
#include "platform/user.h"

namespace rix::dialogs {

namespace {

enum : int32_t { locNoToolkit = 1, locOtherThread = 2 };

#ifndef RIX_DIALOGS_MODULE
// A build can define another module name before this point.
#  define RIX_DIALOGS_MODULE "librix-dialogs.so"
#endif

using ToolkitEntryFn = Toolkit *(*)(int32_t version, char *why, size_t whySize);

// Loads the toolkit module and opens the display through it; the first
// outcome, good or bad, is kept for the life of the process.
Toolkit *LoadToolkit_(DialogsState &s, std::string &why)
{
    // The caller must hold s.lock, since the outcome is kept in shared state. A failed first try
    // is not repeated: later calls get null and the same text.
    if (s.loadTried) {
        why = s.loadFailure;
        return s.toolkit;
    }
    s.loadTried = true;
    std::string reason;
    void *module = platform::ModuleOpen(RIX_DIALOGS_MODULE, reason);
    Toolkit *tk = nullptr;
    if (module) {
        // The cast is unchecked, so the module's entry must have exactly this signature; the
        // version is passed along for it to judge.
        auto entry = reinterpret_cast<ToolkitEntryFn>(platform::ModuleSymbol(module, ToolkitEntry, reason));
        if (entry) {
            // Starts empty, so a module that returns null without writing a reason still leaves a
            // valid string.
            char text[512] = "";
            tk = entry(ToolkitVersion, text, sizeof text);
            if (!tk) reason = text;
        }
    }
    s.toolkit = tk;
    if (tk) InstallWindowServices();
    if (!tk) s.loadFailure = "The dialog cannot be shown: " + reason;
    why = s.loadFailure;
    return tk;
}

DialogsState gDialogs;

}  // namespace

DialogsState &Dialogs()
{
    return gDialogs;
}

// On null, why holds the reason. An override is returned before DISPLAY is looked at, so a
// substitute toolkit works without a display. A missing display is not recorded as a load attempt:
// a later call with DISPLAY set can still load the module.
Toolkit *DialogToolkit(std::string &why)
{
    DialogsState &s = Dialogs();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.override) return s.override;
    // Without a display nothing is loaded: a host that runs without one
    // never maps a window system.
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        why = "The dialog cannot be shown: there is no display (DISPLAY is not set).";
        return nullptr;
    }
    return LoadToolkit_(s, why);
}

// Stores the pointer without taking ownership and returns the one it replaces, so a caller can put
// that back later. Null removes the override, and DialogToolkit goes back to the module.
Toolkit *SetDialogToolkit(Toolkit *toolkit)
{
    DialogsState &s = Dialogs();
    std::lock_guard<std::mutex> guard(s.lock);
    Toolkit *previous = s.override;
    s.override = toolkit;
    // The drivers' windows need a toolkit: the module's when loaded.
    if (toolkit || s.toolkit)
        InstallWindowServices();
    else
        platform::UserSetWindowServices(nullptr);
    return previous;
}

// ------------------------------------------------------------ Control

Control::Control(Form *owner, CtlKind kind, std::string name) : Kind(kind), Name(std::move(name)), Owner(owner) {}

Control::~Control() = default;

void Control::Paint(uint8_t *pixels, int32_t width, int32_t height, int32_t stride) noexcept {}

// Without a peer the change stays in the fields, so a form can be filled in before it has a
// window.
void Control::Notify(CtlProp prop)
{
    if (peer) peer->Changed(prop);
}

// Like the other setters, it tells the peer but runs no handler; handlers are called from
// Form::UserEvent. A handler can therefore set controls without being called again.
void Control::SetCaption(std::string caption)
{
    if (Caption == caption) return;
    Caption = std::move(caption);
    Notify(CtlProp::Caption);
}

void Control::SetText(std::string text)
{
    if (Text == text) return;
    Text = std::move(text);
    Notify(CtlProp::Text);
}

void Control::SetEnabled(bool on)
{
    if (Enabled == on) return;
    Enabled = on;
    Notify(CtlProp::Enabled);
}

void Control::SetVisible(bool on)
{
    if (Visible == on) return;
    Visible = on;
    Notify(CtlProp::Visible);
}

void Control::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const CtlRect r{x, y, width, height};
    if (r.X == Bounds.X && r.Y == Bounds.Y && r.Width == Bounds.Width && r.Height == Bounds.Height) return;
    Bounds = r;
    Notify(CtlProp::Bounds);
}

void Control::SetColor(int32_t colour)
{
    if (Color == colour) return;
    Color = colour;
    Notify(CtlProp::Color);
}

void Control::SetBold(bool on)
{
    if (Bold == on) return;
    Bold = on;
    Notify(CtlProp::Font);
}

// Notifies even when the items are the same. An index still in range is kept though it may now
// name another item: with three new items, index 1 stays and index 4 becomes -1.
void Control::SetItems(std::vector<std::string> items)
{
    Items = std::move(items);
    if (ItemIndex >= static_cast<int32_t>(Items.size())) ItemIndex = -1;
    Notify(CtlProp::Items);
}

void Control::AddItem(std::string item)
{
    Items.push_back(std::move(item));
    Notify(CtlProp::Items);
}

void Control::ClearItems()
{
    Items.clear();
    ItemIndex = -1;
    Notify(CtlProp::Items);
}

void Control::SetItemIndex(int32_t index)
{
    // An index outside the items means no selection: 3 in a list of three becomes -1.
    if (index < -1 || index >= static_cast<int32_t>(Items.size())) index = -1;
    if (ItemIndex == index) return;
    ItemIndex = index;
    Notify(CtlProp::ItemIndex);
}

// The group is the set of radio buttons under one parent. The nested calls pass false and so never
// enter the loop themselves.
void Control::SetChecked(bool on)
{
    if (Checked == on) return;
    Checked = on;
    // A radio button that comes on turns its siblings off.
    if (on && Kind == CtlKind::RadioButton && Parent)
        for (Control *c : Parent->Children)
            if (c != this && c->Kind == CtlKind::RadioButton) c->SetChecked(false);
    Notify(CtlProp::Checked);
}

// A max below min is raised to it, since clamp needs ordered limits: 5, 2 becomes 5 to 5. The
// position is pulled in as well, and the peer hears of both through Range alone.
void Control::SetRange(int32_t min, int32_t max)
{
    Min = min;
    Max = std::max(min, max);
    Position = std::clamp(Position, Min, Max);
    Notify(CtlProp::Range);
}

void Control::SetPosition(int32_t position)
{
    // Clamping comes before the comparison, so asking for 150 at the end of a 0 to 100 range
    // changes nothing.
    position = std::clamp(position, Min, Max);
    if (Position == position) return;
    Position = position;
    Notify(CtlProp::Position);
}

void Control::SetChanges(int32_t small, int32_t large)
{
    SmallChange = small;
    LargeChange = large;
    Notify(CtlProp::Range);
}

// The owner remembers the control even without a peer, so a focus chosen before the window exists
// is not lost.
void Control::SetFocus()
{
    if (Owner) Owner->ActiveControl = this;
    Notify(CtlProp::Focus);
}

void Control::Repaint()
{
    Notify(CtlProp::Picture);
}

// ------------------------------------------------------------ Form

Form::Form(std::string name) : Control(this, CtlKind::Form, std::move(name)) {}

// Controls are kept in the order they were adopted, so popping from the back reaches a child
// before the parent it was added to.
Form::~Form()
{
    // Children before parents: a control's destructor may still look at
    // its parent.
    while (!owned_.empty()) owned_.pop_back();
}

// The form takes ownership through owned_, while Children holds bare pointers for order and
// layout. An index at or past the end appends; 0 puts the control in front of its siblings.
void Form::Adopt(Control *parent, std::unique_ptr<Control> control, size_t index)
{
    Control *c = control.get();
    c->Owner = this;
    c->Parent = parent ? parent : this;
    std::vector<Control *> &siblings = c->Parent->Children;
    siblings.insert(index < siblings.size() ? siblings.begin() + static_cast<ptrdiff_t>(index) : siblings.end(), c);
    owned_.push_back(std::move(control));
}

// Destroys the control and all below it, so pointers to them are dead afterwards. Null and the
// form itself are ignored. Each nested call removes its control from Children, which is what ends
// the loop.
void Form::Free(Control *control)
{
    if (!control || control == this) return;
    while (!control->Children.empty()) Free(control->Children.back());
    if (Control *p = control->Parent)
        p->Children.erase(std::remove(p->Children.begin(), p->Children.end(), control), p->Children.end());
    // Keeps the form from pointing at a destroyed control.
    if (ActiveControl == control) ActiveControl = nullptr;
    for (auto &o : owned_)
        if (o.get() == control) {
            // The control is destroyed while its slot still exists; the emptied slot is removed
            // after the loop, when no iterator is in use.
            o.reset();
            break;
        }
    owned_.erase(std::remove(owned_.begin(), owned_.end(), nullptr), owned_.end());
}

// Searches in order of adoption, so the first of two equal names wins; the form itself is not
// found.
Control *Form::Find(const std::string &name) const
{
    for (const auto &o : owned_)
        if (o->Name == name) return o.get();
    return nullptr;
}

// The toolkit calls this for what the user does. No exception may leave it: the first one is
// stored, ends the dialog and is rethrown by ShowModal, and later events are dropped.
void Form::UserEvent(Control &c, CtlEvent event, const CtlEventArgs &args) noexcept
{
    if (failure) return;
    if (!Active && event != CtlEvent::Activate && event != CtlEvent::Close) return;
    try {
        switch (event) {
        case CtlEvent::Activate:
            if (Active) return;
            if (OnActivate) OnActivate();
            // Set after the handler, so other input that arrives while OnActivate is still at work
            // is ignored, except Close.
            Active = true;
            break;
        case CtlEvent::Close:
            // Closing the window counts as cancel unless a result was already set.
            if (ModalResult == mrNone) ModalResult = mrCancel;
            break;
        case CtlEvent::Click:
            if (!c.Enabled) return;
            if (c.OnClick) c.OnClick();
            // The handler runs first, and a result it sets on the form is not replaced by the
            // button's own.
            if (c.ModalResult != mrNone && ModalResult == mrNone) ModalResult = c.ModalResult;
            break;
        case CtlEvent::Text:
            // Assigned directly because the peer already shows this text; SetText would send it
            // back.
            c.Text = args.Text;
            if (c.OnChange) c.OnChange();
            break;
        case CtlEvent::Exit:
            if (c.OnExit) c.OnExit();
            break;
        case CtlEvent::Select:
            c.ItemIndex = args.Value >= 0 && args.Value < static_cast<int32_t>(c.Items.size()) ? args.Value : -1;
            // A combo box reports a choice through OnChange, other lists through OnClick.
            if (c.Kind == CtlKind::ComboBox) {
                if (c.OnChange) c.OnChange();
            } else if (c.OnClick) {
                c.OnClick();
            }
            break;
        case CtlEvent::Check:
            if (c.Kind == CtlKind::RadioButton) {
                if (!args.Value) return;  // a radio button goes off only by a sibling
                // Goes through SetChecked, which also clears the siblings.
                c.SetChecked(true);
            } else {
                c.Checked = args.Value != 0;
            }
            if (c.OnClick) c.OnClick();
            break;
        case CtlEvent::Position:
            c.Position = std::clamp(args.Value, c.Min, c.Max);
            if (c.OnChange) c.OnChange();
            break;
        case CtlEvent::Press:
            // From here to the release, OnChange handlers of a reporting control see
            // TrackingFinished false and can tell a drag in progress from its end.
            if (c.Reporting) c.TrackingFinished = false;
            break;
        case CtlEvent::Release:
            // One last change, seen with tracking finished.
            if (!c.Reporting) return;
            c.TrackingFinished = true;
            if (c.OnChange) c.OnChange();
            break;
        case CtlEvent::MouseDown:
        case CtlEvent::MouseUp:
        case CtlEvent::MouseMove:
            if (c.OnMouse) c.OnMouse(event, args.Value, args.X, args.Y);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
        ModalResult = mrCancel;
    }
}

// Nested dialogs of one thread are allowed, such as a message box opened from a handler, and each
// adds one to modalDepth. The result is the toolkit's, unless a handler failed.
int32_t Form::ShowModal()
{
    return Monitored("wFormBasic.ShowModal", [&] {
        std::string why;
        Toolkit *tk = DialogToolkit(why);
        if (!tk) ErrRaiseText(ecMessage, why, locNoToolkit);
        // The window system is driven by one thread at a time: forms of
        // other threads wait for none, they are refused.
        DialogsState &s = Dialogs();
        {
            // Test and increment share one lock, so two threads cannot both find the depth at 0. A
            // refused thread leaves before anything is counted.
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.modalDepth > 0 && s.modalThread != std::this_thread::get_id())
                ErrRaiseText(ecMessage, "A dialog of another thread is open: one thread at a time shows dialogs.",
                             locOtherThread);
            s.modalThread = std::this_thread::get_id();
            ++s.modalDepth;
            s.shown.push_back(this);
        }
        // Created after the lock above is released, because its destructor takes the same mutex,
        // which is not recursive. It runs on exceptions too.
        struct Leave {
            DialogsState &s;
            Form *f;
            ~Leave()
            {
                std::lock_guard<std::mutex> guard(s.lock);
                --s.modalDepth;
                s.shown.erase(std::remove(s.shown.begin(), s.shown.end(), f), s.shown.end());
            }
        } leave{s, this};
        // Clears what an earlier showing left, so the same form can be shown again.
        ModalResult = mrNone;
        Active = false;
        failure = nullptr;
        const int32_t result = tk->ShowModal(*this);
        Active = false;
        if (failure) {
            // Moved out before the throw, so the form does not carry the old failure along.
            std::exception_ptr f = failure;
            failure = nullptr;
            std::rethrow_exception(f);
        }
        return result;
    });
}

}  // namespace rix::dialogs
