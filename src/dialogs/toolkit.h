// The forms and controls of the library's dialogs, and the window toolkit
// that shows them.
//
// A form is a tree of controls, each a plain record of what it shows
// (caption, text, bounds, items, range, position, enabled state, colour) and
// of the handlers the dialog attaches to it.  The dialogs work on these
// records only: a control change, a button press or a focus change arrives
// as an event through Form::UserEvent, which updates the control and runs its
// handler.  That keeps every dialog's behaviour apart from the drawing, so
// the same form runs in a real window or under a test that plays the user.
//
// The window toolkit is a module of its own (librix-dialogs, over FLTK),
// loaded the first time a dialog is shown, so that a host that never opens
// one never loads a window system.  While a form is shown, each control has
// a peer in the toolkit that hears of every change of the control and sends
// the user's actions back as events.  The toolkit reads the fields below and
// calls only the virtual functions, so this header is all it shares with
// the library.
//
// Geometry is in design pixels of a 96 pixels-per-inch screen; the toolkit
// scales it to the screen's resolution.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rix::dialogs {

// Raised whenever the layout of the records below changes: the library
// refuses a toolkit module built for another.
inline constexpr int32_t ToolkitVersion = 1;
// The entry point of the toolkit module (extern "C"): returns the toolkit or
// null, with the reason in why (a buffer of whySize bytes).
inline constexpr const char *ToolkitEntry = "RixDialogsToolkit";

enum class CtlKind : int32_t {
    Form,
    Panel,        // a bevelled area holding other controls
    GroupBox,     // a captioned frame holding other controls
    Label,        // static text; Alt with its mnemonic focuses FocusControl
    Button,       // push button; ModalResult closes the form
    Edit,         // one-line text field
    ComboBox,     // drop-down list of Items
    ListBox,      // list of Items with one selected
    CheckBox,     // Checked
    RadioButton,  // Checked, exclusive among the radio buttons of its parent
    RadioGroup,   // a captioned frame of radio buttons, one per item
    ScrollBar,    // a position between Min and Max
    TrackBar,     // the same with tick marks
    Display,      // a picture painted by the library (Paint)
    Icon          // the symbol of a message box (IconKind in Position)
};

// What changed in a control, for its peer.
enum class CtlProp : int32_t {
    Caption,
    Text,
    Enabled,
    Visible,
    Bounds,
    Color,
    Items,
    ItemIndex,
    Checked,
    Range,
    Position,
    Picture,  // a display control must be painted again
    Font,
    Focus,   // the control should take the keyboard focus
    Cursor,  // a form's cursor (Busy)
};

// The user's actions, sent by the toolkit.
enum class CtlEvent : int32_t {
    Click,      // a button was pressed
    Text,       // an edit's text is now text
    Exit,       // the control lost the keyboard focus
    Select,     // a list, drop-down list or radio group selected item value
    Check,      // a check or radio button became value (0 or 1)
    Position,   // a scroll or track bar moved to value
    Press,      // the mouse went down on a scroll or track bar
    Release,    // ... and up again
    Activate,   // the form is shown
    Close,      // the form's window was closed (close box, Escape without a Cancel button)
    MouseDown,  // on a display control: button value (1 left, 2 right, 4 middle) at X, Y
    MouseUp,
    MouseMove,  // to X, Y
};

struct CtlEventArgs {
    int32_t Value = 0;
    int32_t X = 0, Y = 0;  // design pixels within the control
    std::string Text;
};

// Colours: the two system colours controls use, or 0x00BBGGRR.
enum : int32_t { clWindow = -1, clBtnFace = -2, clBlack = 0 };
// Modal results.
enum : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
enum class IconKind : int32_t { NoIcon, Error, Question, Information };

struct CtlRect {
    int32_t X, Y, Width, Height;
};

class Control;
class Form;

// The window of a control while its form is shown.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void Changed(CtlProp prop) = 0;
};

class Control {
public:
    Control(Form *owner, CtlKind kind, std::string name);
    virtual ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // ------------------------------------------------------------ state
    CtlKind Kind;
    std::string Name;
    std::string Caption;  // '&' marks the mnemonic; "&&" is an ampersand
    std::string Text;     // edits
    CtlRect Bounds{};     // in the parent's client area
    bool Enabled = true;
    bool Visible = true;
    bool TabStop = true;
    bool ReadOnly = false;
    bool Bold = false;
    bool Default = false;  // buttons: Enter presses it
    bool Cancel = false;   // buttons: Escape presses it
    bool Checked = false;
    bool Lowered = false;  // panels: a lowered bevel
    bool Ticks = false;    // track bars: tick marks
    int32_t Color = clBtnFace;
    int32_t ModalResult = mrNone;  // buttons
    std::vector<std::string> Items;
    int32_t ItemIndex = -1;
    int32_t Min = 0, Max = 100, Position = 0;
    int32_t SmallChange = 1, LargeChange = 1;
    // Scroll and track bars: whether they report pressing and releasing the
    // mouse (QScrollbar2, QTrackBar2), and whether the user has let go.
    bool Reporting = false;
    bool TrackingFinished = true;
    Control *FocusControl = nullptr;  // labels
    Control *Parent = nullptr;
    std::vector<Control *> Children;  // in tab order
    Form *Owner;
    Peer *peer = nullptr;

    // ------------------------------------------------------------ handlers
    std::function<void()> OnClick, OnChange, OnExit;
    // Display controls: the mouse (button code or 0 for a move, x, y).
    std::function<void(CtlEvent, int32_t, int32_t, int32_t)> OnMouse;

    // Display controls paint width x height pixels of 32 bits (blue, green,
    // red, unused) in rows stride bytes apart; the toolkit shows them.
    virtual void Paint(uint8_t *pixels, int32_t width, int32_t height, int32_t stride) noexcept;

    // ------------------------------------------------------------ setters
    // (the library's: each tells the peer)
    void SetCaption(std::string caption);
    void SetText(std::string text);
    void SetEnabled(bool on);
    void SetVisible(bool on);
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetColor(int32_t colour);
    void SetBold(bool on);
    void SetItems(std::vector<std::string> items);
    void AddItem(std::string item);
    void ClearItems();
    void SetItemIndex(int32_t index);
    void SetChecked(bool on);
    void SetRange(int32_t min, int32_t max);
    void SetPosition(int32_t position);
    void SetChanges(int32_t small, int32_t large);
    void SetFocus();
    void Repaint();
    void Notify(CtlProp prop);
};

class Form : public Control {
public:
    explicit Form(std::string name);
    ~Form() override;

    // The client size as designed and the limits of resizing (0: none); a
    // dialog form is not resizable.
    int32_t DesignWidth = 0, DesignHeight = 0;
    int32_t MinTrackWidth = 0, MinTrackHeight = 0, MaxTrackWidth = 0, MaxTrackHeight = 0;
    bool Sizeable = false;
    bool Busy = false;  // the busy cursor is shown
    Control *ActiveControl = nullptr;
    // True once the Activate handler has run: events before are ignored.
    bool Active = false;
    std::function<void()> OnActivate;

    // The user's actions, from the toolkit or from a test.  A handler that
    // fails ends the dialog: the form closes as cancelled and the failure is
    // raised again when ShowModal returns.
    virtual void UserEvent(Control &control, CtlEvent event, const CtlEventArgs &args) noexcept;

    // A new control owned by the form, the last child of parent (the form
    // when null).
    template <class T, class... Args>
    T *Add(Control *parent, Args &&...args)
    {
        auto owned = std::make_unique<T>(this, std::forward<Args>(args)...);
        T *c = owned.get();
        Adopt(parent, std::move(owned));
        return c;
    }
    // Takes over a control made elsewhere, placed at index among parent's
    // children (at the end when index is out of range).
    void Adopt(Control *parent, std::unique_ptr<Control> control, size_t index = SIZE_MAX);
    // Removes a control (and its children) from the form and frees it.
    void Free(Control *control);
    Control *Find(const std::string &name) const;
    // Runs the form modally through the toolkit; returns the modal result.
    int32_t ShowModal();
    // The failure of a handler, rethrown by ShowModal.
    std::exception_ptr failure;

private:
    std::vector<std::unique_ptr<Control>> owned_;
};

// The window toolkit.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    // Shows form modally, the first Activate event once it is on screen,
    // until its ModalResult is set; returns it.
    virtual int32_t ShowModal(Form &form) = 0;
    // The width of a text in the dialogs' font, in design pixels.
    virtual int32_t TextWidth(const std::string &text, bool bold) = 0;
    // Handles the window events that are waiting.
    virtual void ProcessMessages() = 0;
};

}  // namespace rix::dialogs
