/*
 * Builds controls and ready-made message boxes on top of a form, and holds the small helpers that
 * enable, read and replace controls. The message boxes all come down to MessageDlg, which wraps
 * the text, lays out icon, label and buttons from the measured widths, and runs the form modally.
 * Measuring and event handling go through the toolkit when one can be had, and fall back to an
 * estimate, to the platform's error box or to doing nothing. The application title and the list of
 * shown forms live in the shared dialog state and are read and written under its lock.
 */
#include "dialogs/form_basic.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/error.h"
#include "core/memory.h"
#include "dialogs/dialog_state.h"
#include "platform/user.h"

namespace rix::dialogs {

namespace {

enum : int32_t { locMessage = 1 };

constexpr int32_t MsgMargin = 12;
constexpr int32_t MsgIcon = 32;
constexpr int32_t MsgTextMax = 380;

// Swaps a plain bar for a T at the same place among its siblings. Only the fields copied here
// carry over; another property that matters to a bar must be added to the list, or the clone keeps
// its constructor's value. Gives null when bar is null or lacks an owner or a parent.
template <class T>
T *CloneBar_(Control *bar, bool freeOld)
{
    if (!bar || !bar->Owner || !bar->Parent) return nullptr;
    Form &form = *bar->Owner;
    auto clone = std::make_unique<T>(&form, bar->Name);
    T *c = clone.get();
    c->Bounds = bar->Bounds;
    c->Enabled = bar->Enabled;
    c->Visible = bar->Visible;
    c->TabStop = bar->TabStop;
    c->Min = bar->Min;
    c->Max = bar->Max;
    c->Position = bar->Position;
    c->SmallChange = bar->SmallChange;
    c->LargeChange = bar->LargeChange;
    c->Ticks = bar->Ticks;
    c->OnChange = bar->OnChange;
    c->OnClick = bar->OnClick;
    c->OnExit = bar->OnExit;
    Control *parent = bar->Parent;
    const auto at = std::find(parent->Children.begin(), parent->Children.end(), bar);
    // Taken while the old bar is still in the list, since freeing it moves the later siblings
    // down. With children A, bar, B the index is 1, and the clone goes back in at 1.
    const size_t index = static_cast<size_t>(at - parent->Children.begin());
    if (freeOld) {
        // The clone takes the name; the old control goes first so that a
        // search by name finds the new one.
        form.Free(bar);
    } else {
        // The clone was already built with the original name, so the bar that stays must give it
        // up, or two controls would answer to it.
        bar->Name += ".old";
    }
    form.Adopt(parent, std::move(clone), index);
    return c;
}

}  // namespace

Control *MakeCtl(Form &form, Control *parent, CtlKind kind, const char *name, CtlRect bounds, std::string caption)
{
    Control *c = form.Add<Control>(parent, kind, name);
    c->Bounds = bounds;
    c->Caption = std::move(caption);
    switch (kind) {
    case CtlKind::Edit:
    case CtlKind::ComboBox:
    case CtlKind::ListBox:
        c->Color = clWindow;
        break;
    case CtlKind::Label:
    case CtlKind::GroupBox:
    case CtlKind::Panel:
    case CtlKind::Icon:
        // These kinds take no input, so the Tab key should pass over them.
        c->TabStop = false;
        break;
    default:
        break;
    }
    return c;
}

Control *MakeButton(Form &form, Control *parent, const char *name, CtlRect bounds, std::string caption,
                    int32_t modalResult)
{
    Control *b = MakeCtl(form, parent, CtlKind::Button, name, bounds, std::move(caption));
    b->ModalResult = modalResult;
    return b;
}

Control *MakeLabel(Form &form, Control *parent, const char *name, CtlRect bounds, std::string caption, Control *focus)
{
    Control *l = MakeCtl(form, parent, CtlKind::Label, name, bounds, std::move(caption));
    l->FocusControl = focus;
    return l;
}

QScrollbar2::QScrollbar2(Form *owner, std::string name) : Control(owner, CtlKind::ScrollBar, std::move(name))
{
    // Set in the constructor, so a clone reports from the start and CloneBar_ need not copy it.
    Reporting = true;
}

QTrackBar2::QTrackBar2(Form *owner, std::string name) : Control(owner, CtlKind::TrackBar, std::move(name))
{
    Reporting = true;
}

QScrollbar2 *CloneScrollBar2(Control *bar, bool freeOld)
{
    return CloneBar_<QScrollbar2>(bar, freeOld);
}

QTrackBar2 *CloneTrackBar2(Control *bar, bool freeOld)
{
    return CloneBar_<QTrackBar2>(bar, freeOld);
}

void TEdit_Enable(Control *edit, bool on)
{
    if (!edit) return;
    edit->SetEnabled(on);
    edit->SetColor(on ? clWindow : clBtnFace);
}

void TComboBox_Enable(Control *combo, bool on)
{
    TEdit_Enable(combo, on);
}

void _TControl_Enable(Control *control, bool on)
{
    if (!control) return;
    if (control->Kind == CtlKind::Edit)
        TEdit_Enable(control, on);
    else if (control->Kind == CtlKind::ComboBox)
        TComboBox_Enable(control, on);
    else
        control->SetEnabled(on);
}

void TWinControl_Enable(Control *control, bool on)
{
    if (!control) return;
    // A control already in the wanted state is left alone, colour included. The recursion below
    // goes on regardless, because children may differ from their parent.
    if (control->Enabled != on) _TControl_Enable(control, on);
    for (Control *child : control->Children) TWinControl_Enable(child, on);
}

void TEdit_SetInt(Control *edit, int32_t value)
{
    if (edit) edit->SetText(std::to_string(value));
}

// Leaves value untouched on failure. " 42 " gives 42, "4x" fails because parsing stops at the x,
// and "3000000000" fails because it fits a long long but not 32 bits.
bool TextToInt(std::string_view text, int32_t &value)
{
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    const std::string t(text.substr(a, b - a));
    // For an empty string strtoll leaves end on the terminator, which the test below would accept
    // as a valid 0.
    if (t.empty()) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t TEdit_GetInt(const Control *edit, int32_t def)
{
    int32_t v = def;
    if (!edit || !TextToInt(edit->Text, v)) return def;
    return v;
}

void TList_FreeAll_MemFree(std::vector<void *> *&list)
{
    if (!list) return;
    for (void *&item : *list) MemFree(&item);
    delete list;
    list = nullptr;
}

std::string _GetAppTitle()
{
    DialogsState &s = Dialogs();
    {
        // The title is copied into the result while the lock is held, so a SetAppTitle on another
        // thread cannot change it halfway.
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.appTitle.empty()) return s.appTitle;
    }
    const char *name = program_invocation_short_name;
    return name && *name ? name : "RIX";
}

void SetAppTitle(std::string_view title)
{
    DialogsState &s = Dialogs();
    std::lock_guard<std::mutex> guard(s.lock);
    s.appTitle.assign(title);
}

int32_t TextWidth(const std::string &text, bool bold)
{
    std::string why;
    // The estimate below counts bytes, not characters: "Cancel" gives 42, and a UTF-8 letter of
    // two bytes counts as 14.
    if (Toolkit *tk = DialogToolkit(why)) return tk->TextWidth(text, bold);
    // An estimate of the dialogs' font: seven pixels a character.
    return static_cast<int32_t>(text.size()) * 7;
}

// Fills each line greedily, paragraph by paragraph. At seven pixels a character and a width of 70,
// "open the file" becomes "open the" (56) and "file", since all three words would need 91.
std::vector<std::string> WrapText(std::string_view text, int32_t width)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The test includes the end of the text, so empty text gives one empty line and a trailing
    // newline gives an empty last line.
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        size_t p = 0;
        while (p < para.size()) {
            size_t q = para.find(' ', p);
            if (q == std::string_view::npos) q = para.size();
            const std::string word(para.substr(p, q - p));
            const std::string tried = line.empty() ? word : line + " " + word;
            // An empty line takes its word whatever the width, so an overlong word cannot push out
            // a blank line before it.
            if (!line.empty() && TextWidth(tried) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = tried;
            }
            p = q + 1;
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

int32_t MessageDlg(std::string_view text, std::string_view caption, IconKind icon,
                   const std::vector<MsgButton> &buttons, int32_t defaultIndex, int32_t cancelIndex)
{
    return Monitored("CtlEx.MessageDlg", [&] {
        Form form("frmMessage");
        form.Caption.assign(caption);
        const std::vector<std::string> lines = WrapText(text, MsgTextMax);
        int32_t textWidth = 0;
        for (const std::string &l : lines) textWidth = std::max(textWidth, TextWidth(l));
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
        const int32_t textHeight = static_cast<int32_t>(lines.size()) * LineHeight;
        // With an icon and one line of text, left is 56, the body 32 high, the text at y 20 and
        // the buttons at y 56, making the form 96 high.
        const int32_t left = icon == IconKind::NoIcon ? MsgMargin : MsgMargin * 2 + MsgIcon;
        const int32_t bodyHeight = std::max(textHeight, icon == IconKind::NoIcon ? 0 : MsgIcon);
        const int32_t n = static_cast<int32_t>(buttons.size());
        const int32_t rowWidth = n * ButtonWidth + (n - 1) * 8;
        const int32_t width = std::max({left + textWidth + MsgMargin * 2, rowWidth + MsgMargin * 2, 240});
        const int32_t buttonsY = MsgMargin * 2 + bodyHeight;
        form.Bounds = {0, 0, width, buttonsY + ButtonHeight + MsgMargin};
        if (icon != IconKind::NoIcon) {
            Control *i = MakeCtl(form, nullptr, CtlKind::Icon, "imgIcon", {MsgMargin, MsgMargin, MsgIcon, MsgIcon});
            i->Position = static_cast<int32_t>(icon);
        }
        // The text is centred on the icon when it is a single line.
        const int32_t textY = MsgMargin + (bodyHeight - textHeight) / 2;
        MakeLabel(form, nullptr, "labText", {left, textY, textWidth + MsgMargin, textHeight}, joined);
        // The button row is right-aligned. Two buttons take 184, so in a form 240 wide they start
        // at 44 and 140, and the last ends 12 short of the edge.
        int32_t x = width - MsgMargin - rowWidth;
        for (int32_t k = 0; k < n; ++k) {
            Control *b =
                MakeButton(form, nullptr, ("btn" + std::to_string(k)).c_str(), {x, buttonsY, ButtonWidth, ButtonHeight},
                           buttons[static_cast<size_t>(k)].caption, buttons[static_cast<size_t>(k)].result);
            b->Default = k == defaultIndex;
            b->Cancel = k == cancelIndex;
            if (b->Default) form.ActiveControl = b;
            x += ButtonWidth + 8;
        }
        const int32_t r = form.ShowModal();
        // Closed by the window's close box: the cancelling button's answer.
        if (r == mrCancel && cancelIndex >= 0 && cancelIndex < n)
            return buttons[static_cast<size_t>(cancelIndex)].result;
        // When cancelIndex names no button, for example -1, a closed box returns mrCancel itself.
        return r;
    });
}

void ErrorBox(std::string_view text)
{
    const std::string caption = _GetAppTitle();
    std::string why;
    // Becomes true only once MessageDlg has come back, so a box that fails on the way still leaves
    // the text to the platform's error box.
    bool shown = false;
    if (DialogToolkit(why)) {
        // A box that cannot be shown leaves the error being reported as it
        // was: the caller is about to tell of it.
        const ErrSaved saved = ErrSave();
        MonCatchNext();
        Monitored("CtlEx.ErrorBox", [&] {
            MessageDlg(text, caption, IconKind::Error, {{"OK", mrOk}}, 0, 0);
            shown = true;
        });
        ErrRestoreSaved(saved);
    }
    if (!shown) platform::ErrorBox(text, caption);
}

// Escape and the close box count as No, as cancelIndex points at that button whatever def is.
char YesNo(std::string_view text, int32_t def)
{
    const int32_t r =
        MessageDlg(text, _GetAppTitle(), IconKind::Question, {{"&Yes", mrYes}, {"&No", mrNo}}, def == 1 ? 0 : 1, 1);
    return r == mrYes ? 'Y' : 'N';
}

void ProcessMessages()
{
    std::string why;
    if (Toolkit *tk = DialogToolkit(why)) tk->ProcessMessages();
}

namespace {

// Works on a copy of the list so that the lock is free again during Notify and ProcessMessages.
// Handlers run from there may need the same mutex, which a thread cannot lock twice.
void SetCursor_(bool busy)
{
    DialogsState &s = Dialogs();
    std::vector<Form *> forms;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        forms = s.shown;
    }
    for (Form *f : forms) {
        f->Busy = busy;
        f->Notify(CtlProp::Cursor);
    }
    // The caller is about to be busy and may not return to its event loop for a while, so waiting
    // events are handled now to let the cursor appear.
    if (busy) ProcessMessages();
}

}  // namespace

void SetBusyCursor()
{
    SetCursor_(true);
}

// Busy is a flag, not a count: one call ends any number of SetBusyCursor calls, so nested busy
// sections must restore the cursor only at the outermost level.
void SetDefaultCursor()
{
    SetCursor_(false);
}

}  // namespace rix::dialogs
