// The common pieces of the library's dialogs: controls made in one line,
// scroll and track bars that tell whether the user is still dragging, the
// enabling of controls with matching colours, integer edit fields, message
// boxes and the busy cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/toolkit.h"

namespace rix::dialogs {

// The line height and the usual control heights of the dialogs' font, in
// design pixels.
inline constexpr int32_t LineHeight = 16;
inline constexpr int32_t EditHeight = 24;
inline constexpr int32_t ButtonHeight = 28;
inline constexpr int32_t ButtonWidth = 88;
inline constexpr int32_t CheckHeight = 22;

// A control of kind made a child of parent (the form when null), with the
// colour its kind shows: the window colour for edits and lists, the button
// face otherwise.
Control *MakeCtl(Form &form, Control *parent, CtlKind kind, const char *name, CtlRect bounds, std::string caption = {});
// A button, with the modal result it closes the form with.
Control *MakeButton(Form &form, Control *parent, const char *name, CtlRect bounds, std::string caption,
                    int32_t modalResult = mrNone);
// A label that focuses control when its mnemonic is pressed.
Control *MakeLabel(Form &form, Control *parent, const char *name, CtlRect bounds, std::string caption,
                   Control *focus = nullptr);

// Scroll and track bars that report the mouse going down (tracking not
// finished) and up again (tracking finished, with one last change).
class QScrollbar2 : public Control {
public:
    QScrollbar2(Form *owner, std::string name);
};
// The track bar never shows a selection range.
class QTrackBar2 : public Control {
public:
    QTrackBar2(Form *owner, std::string name);
};
// The derived control in place of bar: same owner, parent, place among its
// siblings, bounds, range, position, handlers (and, for the track bar, tick
// marks); the replaced control is freed when asked.  Null on failure.
QScrollbar2 *CloneScrollBar2(Control *bar, bool freeOld);
QTrackBar2 *CloneTrackBar2(Control *bar, bool freeOld);

void TEdit_Enable(Control *edit, bool on);
void TComboBox_Enable(Control *combo, bool on);
// Edits and drop-down lists change colour too; other controls only their
// enabled state.
void _TControl_Enable(Control *control, bool on);
// The control (when its state differs) and all its children, recursively.
void TWinControl_Enable(Control *control, bool on);
void TEdit_SetInt(Control *edit, int32_t value);
// The edit's text as an integer (blanks around it allowed), def when it is
// not one or does not fit 32 bits.
int32_t TEdit_GetInt(const Control *edit, int32_t def);
// Parses a decimal integer the way TEdit_GetInt does.
bool TextToInt(std::string_view text, int32_t &value);
// MemFree of every item, then the list itself; the reference becomes null.
void TList_FreeAll_MemFree(std::vector<void *> *&list);

// The caption of message boxes: the title the library set, else the
// program's name.
std::string _GetAppTitle();
void SetAppTitle(std::string_view title);
// A message box with the error icon and an OK button.  Never fails: without
// a display the text goes to standard error.
void ErrorBox(std::string_view text);
// A question with Yes and No; Yes is the default button when def is 1, else
// No.  Returns 'Y' for Yes and 'N' otherwise.
char YesNo(std::string_view text, int32_t def);
// A message box of its own: the icon, the text and the buttons (captions,
// each closing the box with the result given), the one at defaultIndex
// answering Enter and the one at cancelIndex Escape.  Returns the result.
struct MsgButton {
    std::string caption;
    int32_t result;
};
int32_t MessageDlg(std::string_view text, std::string_view caption, IconKind icon,
                   const std::vector<MsgButton> &buttons, int32_t defaultIndex, int32_t cancelIndex);
// Breaks text into lines no wider than width design pixels (at spaces; a
// word longer than a line stands alone).
std::vector<std::string> WrapText(std::string_view text, int32_t width);

// Handles the window events waiting; sets the busy (hourglass) and the
// default cursor on the forms on screen.
void ProcessMessages();
void SetBusyCursor();
void SetDefaultCursor();

// The text width the toolkit measures (an estimate when none is loaded).
int32_t TextWidth(const std::string &text, bool bold = false);

}  // namespace rix::dialogs
