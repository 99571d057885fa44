/*
 * Turns a tree of toolkit controls into FLTK widgets and keeps the two in step. A FormView makes
 * the window and gives the form and its controls one WidgetPeer apiece; the peer creates the
 * widget, copies the control's properties into it and repeats this for single properties through
 * Changed. What the user does travels the other way, from a widget's callback or handle method
 * through Send to the form's UserEvent. Screen must hold the scale and font size before a FormView
 * is built, and gViews lets DialogKey find the dialog a key belongs to.
 */
#include "dialogs/fltk/widgets.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rix::dialogs::fltk {

namespace {

Metrics gScreen;

// The accent of the default button and of selections.
constexpr unsigned char AccentR = 0x35, AccentG = 0x84, AccentB = 0xE4;

// Valid for widgets made in WidgetPeer::Create, which stores the peer as user data. The buttons of
// a radio group carry their index there instead and must not be passed in.
WidgetPeer *PeerOfWidget(Fl_Widget *w)
{
    return static_cast<WidgetPeer *>(w->user_data());
}

void Callback(Fl_Widget *w, void *)
{
    WidgetPeer *p = PeerOfWidget(w);
    if (!p) return;
    const Control &c = p->control;
    switch (c.Kind) {
    case CtlKind::Button:
        p->Send(CtlEvent::Click);
        break;
    case CtlKind::Edit:
        p->Send(CtlEvent::Text, 0, static_cast<Fl_Input *>(w)->value());
        break;
    case CtlKind::ComboBox:
        p->Send(CtlEvent::Select, static_cast<Fl_Choice *>(w)->value());
        break;
    case CtlKind::ListBox:
        // Browser lines count from 1 with 0 for none, so the third line is sent as 2 and an empty
        // selection as -1.
        p->Send(CtlEvent::Select, static_cast<Fl_Hold_Browser *>(w)->value() - 1);
        break;
    case CtlKind::CheckBox:
    case CtlKind::RadioButton:
        p->Send(CtlEvent::Check, static_cast<Fl_Button *>(w)->value());
        break;
    case CtlKind::ScrollBar:
    case CtlKind::TrackBar:
        p->Send(CtlEvent::Position, static_cast<int32_t>(std::lround(static_cast<Fl_Slider *>(w)->value())));
        break;
    default:
        break;
    }
}

// A radio button of a radio group: its index in the group's user data.
void RadioItemCallback(Fl_Widget *w, void *index)
{
    // The peer comes from the group around the button, because the button's own user data is taken
    // by the index.
    WidgetPeer *p = static_cast<WidgetPeer *>(w->parent()->user_data());
    if (p && static_cast<Fl_Button *>(w)->value())
        p->Send(CtlEvent::Select, static_cast<int32_t>(reinterpret_cast<intptr_t>(index)));
}

// ------------------------------------------------------------ widgets

class PushButton : public Fl_Button {
public:
    PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
    bool isDefault = false;
    void draw() override
    {
        if (isDefault && active_r()) {
            color(fl_rgb_color(AccentR, AccentG, AccentB));
            labelcolor(FL_WHITE);
        } else {
            color(FL_BACKGROUND_COLOR);
            labelcolor(FL_FOREGROUND_COLOR);
        }
        Fl_Button::draw();
    }
};

class EditBox : public Fl_Input {
public:
    EditBox(int x, int y, int w, int h) : Fl_Input(x, y, w, h) {}
    int handle(int e) override
    {
        // FLTK finishes its own focus handling first; the form then hears that the edit was left,
        // after the Text events have delivered what was typed.
        const int r = Fl_Input::handle(e);
        if (e == FL_UNFOCUS)
            if (WidgetPeer *p = PeerOfWidget(this)) p->Send(CtlEvent::Exit);
        return r;
    }
};

class LabelBox : public Fl_Box {
public:
    LabelBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void Mnemonic(bool on)
    {
        if (on)
            set_flag(SHORTCUT_LABEL);
        else
            clear_flag(SHORTCUT_LABEL);
    }
    int handle(int e) override
    {
        // Alt with the mnemonic focuses the control the label names.
        if (e == FL_SHORTCUT && (flags() & SHORTCUT_LABEL) && test_shortcut(label(), true)) {
            WidgetPeer *p = PeerOfWidget(this);
            if (p && p->control.FocusControl)
                if (WidgetPeer *t = p->view.PeerOf(p->control.FocusControl)) {
                    t->widget->take_focus();
                    return 1;
                }
        }
        return Fl_Box::handle(e);
    }
};

// A captioned frame; the caption interrupts the frame's top line.
class FrameGroup : public Fl_Group {
public:
    FrameGroup(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {}
    void draw() override
    {
        // A change of a child alone redraws that child only.
        if (damage() & ~FL_DAMAGE_CHILD) {
            fl_font(labelfont(), labelsize());
            const int th = fl_height();
            // The frame starts at half the text height, so its top line runs through the middle of
            // the caption: with a height of 16 it begins 8 pixels down.
            const int top = y() + th / 2;
            fl_color(color());
            fl_rectf(x(), y(), w(), h());
            fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - th / 2, color());
            if (label() && *label()) {
                const int lw = static_cast<int>(std::ceil(fl_width(label())));
                const int lx = x() + Px(8);
                fl_color(color());
                // Wipes the stretch of frame line behind the caption, 3 design pixels wider on
                // both sides; it has to come after the frame and before the text.
                fl_rectf(lx - Px(3), y(), lw + Px(6), th);
                fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
                fl_draw(label(), lx, y() + fl_height() - fl_descent());
            }
        }
        draw_children();
    }
};

class BevelGroup : public Fl_Group {
public:
    BevelGroup(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {}
};

class SliderBar : public Fl_Slider {
public:
    SliderBar(int x, int y, int w, int h) : Fl_Slider(x, y, w, h) {}
    bool ticks = false;
    int large = 1;
    int handle(int e) override
    {
        WidgetPeer *p = PeerOfWidget(this);
        // Press goes out before the slider handles the push and Release after it has handled the
        // release, so position changes made by a drag reach the form between the two.
        if (e == FL_PUSH && p) p->Send(CtlEvent::Press);
        if (e == FL_KEYBOARD && active_r()) {
            // Page and end keys move as a scroll bar's do.
            double v = value();
            switch (Fl::event_key()) {
            case FL_Page_Up:
                v -= large;
                break;
            case FL_Page_Down:
                v += large;
                break;
            case FL_Home:
                v = minimum();
                break;
            case FL_End:
                v = maximum();
                break;
            default:
                return Fl_Slider::handle(e);
            }
            v = std::clamp(v, std::min(minimum(), maximum()), std::max(minimum(), maximum()));
            if (v != value()) {
                value(v);
                // Setting the value from code runs no callback, so it is called by hand; at an end
                // of the range nothing has changed and the form hears nothing.
                do_callback();
            }
            return 1;
        }
        const int r = Fl_Slider::handle(e);
        if (e == FL_RELEASE && p) p->Send(CtlEvent::Release);
        return r;
    }
    void draw() override
    {
        if (!ticks || maximum() <= minimum()) {
            Fl_Slider::draw();
            return;
        }
        // The slider above, the tick marks below it.
        const int tickH = Px(6);
        draw_box(FL_FLAT_BOX, x(), y(), w(), h(), color());
        Fl_Slider::draw(x(), y(), w(), h() - tickH);
        const int n = static_cast<int>(maximum() - minimum());
        // The knob of a nice slider is half its height and five pixels wide.
        const int knob = (h() - tickH) / 2 + 5;
        const int span = w() - knob;
        fl_color(active_r() ? FL_DARK3 : FL_DARK1);
        // Thins out the marks of a long range. At scale 1 a span of 200 has room for 50: a range
        // of 100 gets a mark at every second position, a range of 20 at each one.
        const int step = std::max(1, n / std::max(1, span / Px(4)));
        for (int i = 0; i <= n; i += step) {
            const int tx = x() + knob / 2 + (n ? span * i / n : 0);
            fl_line(tx, y() + h() - tickH + Px(1), tx, y() + h() - Px(1));
        }
    }
};

class DisplayView : public Fl_Widget {
public:
    DisplayView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    int handle(int e) override
    {
        WidgetPeer *p = PeerOfWidget(this);
        if (!p) return 0;
        const int b = Fl::event_button();
        const int32_t code = b == FL_RIGHT_MOUSE ? 2 : b == FL_MIDDLE_MOUSE ? 4 : 1;
        switch (e) {
        case FL_PUSH:
            p->SendMouse(CtlEvent::MouseDown, code);
            // Taking the push makes FLTK send the drags and the release here too, even when the
            // pointer has left the widget.
            return 1;
        case FL_RELEASE:
            p->SendMouse(CtlEvent::MouseUp, code);
            if (Fl::event_inside(this)) p->Send(CtlEvent::Click);
            return 1;
        case FL_DRAG:
        case FL_MOVE:
            p->SendMouse(CtlEvent::MouseMove, 0);
            return 1;
        case FL_ENTER:
        case FL_LEAVE:
            // FLTK sends FL_MOVE to a widget that accepted FL_ENTER, so this keeps mouse moves
            // coming without a button held.
            return 1;
        default:
            return 0;
        }
    }
    void draw() override
    {
        WidgetPeer *p = PeerOfWidget(this);
        if (!p || w() <= 0 || h() <= 0) return;
        // The control paints at its design size; each screen pixel takes
        // the design pixel under its centre.
        const int32_t dw = std::max(p->control.Bounds.Width, 1), dh = std::max(p->control.Bounds.Height, 1);
        // Zeroed for each draw, so pixels Paint leaves alone do not show the previous picture. A
        // pixel is four bytes, hence the stride of dw * 4.
        design_.assign(static_cast<size_t>(dw) * dh * 4, 0);
        p->control.Paint(design_.data(), dw, dh, dw * 4);
        const int sw = w(), sh = h();
        screen_.resize(static_cast<size_t>(sw) * sh * 3);
        for (int y = 0; y < sh; ++y) {
            // At scale 1.5 a height of 100 is drawn over 150 rows: rows 0, 1 and 2 take design
            // rows 0, 1 and 1, and row 149 takes 99. The bound keeps rounding from reaching past
            // the last row.
            const int sy = std::min(static_cast<int>((y + 0.5) * dh / sh), dh - 1);
            const uint8_t *row = design_.data() + static_cast<size_t>(sy) * dw * 4;
            uint8_t *out = screen_.data() + static_cast<size_t>(y) * sw * 3;
            for (int x = 0; x < sw; ++x) {
                const int sx = std::min(static_cast<int>((x + 0.5) * dw / sw), dw - 1);
                const uint8_t *px = row + sx * 4;
                // The painted bytes stand in the order blue, green, red with a fourth that is
                // dropped; fl_draw_image wants red first.
                out[3 * x] = px[2];
                out[3 * x + 1] = px[1];
                out[3 * x + 2] = px[0];
            }
        }
        fl_draw_image(screen_.data(), x(), y(), sw, sh, 3);
    }

private:
    std::vector<uint8_t> design_, screen_;
};

class IconView : public Fl_Widget {
public:
    IconView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    int kind = 0;
    void draw() override
    {
        const auto icon = static_cast<IconKind>(kind);
        if (icon == IconKind::NoIcon) return;
        const Fl_Color fill =
            icon == IconKind::Error ? fl_rgb_color(0xE0, 0x1B, 0x24) : fl_rgb_color(AccentR, AccentG, AccentB);
        const int d = std::min(w(), h());
        fl_color(fill);
        fl_pie(x(), y(), d, d, 0, 360);
        fl_color(FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, d * 2 / 3);
        const char *mark = icon == IconKind::Error ? "!" : icon == IconKind::Question ? "?" : "i";
        fl_draw(mark, x(), y(), d, d, FL_ALIGN_CENTER);
    }
};

}  // namespace

Metrics &Screen()
{
    return gScreen;
}

int Px(double designPixels)
{
    // lround takes halves away from zero: at scale 1.5 a length of 5 gives 7.5 and so 8.
    return static_cast<int>(std::lround(designPixels * gScreen.scale));
}

unsigned int FlColor(int32_t colour)
{
    if (colour == clWindow) return FL_BACKGROUND2_COLOR;
    if (colour < 0) return FL_BACKGROUND_COLOR;
    // Red sits in the low byte: 0xFF8000 becomes red 0x00, green 0x80, blue 0xFF.
    const auto c = static_cast<uint32_t>(colour);
    return fl_rgb_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                        static_cast<uchar>((c >> 16) & 0xFF));
}

// FLTK labels read @ as the start of a symbol and, where shortcuts are on, & as the mark of the
// next letter; doubled they stand for themselves. R&D @ 5 becomes R&D @@ 5 with mnemonic and R&&D
// @@ 5 without.
std::string Literal(const std::string &text, bool mnemonic)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '@') out += '@';
        if (ch == '&' && !mnemonic) out += '&';
        out += ch;
    }
    return out;
}

// ------------------------------------------------------------ WidgetPeer

WidgetPeer::WidgetPeer(FormView &v, Control &c) : view(v), control(c)
{
    // An FLTK widget joins the group that is current when it is constructed, so the peer must be
    // made while its parent is open; FormView::Build sees to that.
    Create();
}

WidgetPeer::~WidgetPeer()
{
    control.peer = nullptr;
    // The widget itself belongs to its FLTK parent and is deleted with the window. The menu array
    // is the peer's own, as Fl_Choice just points to it.
    delete[] static_cast<Fl_Menu_Item *>(menu);
}

void WidgetPeer::Create()
{
    // Created at the origin; Place puts them where they belong.
    switch (control.Kind) {
    case CtlKind::Panel: {
        auto *g = new BevelGroup(0, 0, 1, 1);
        // A group makes itself current when constructed. Closing it here puts the parent back, so
        // the next sibling does not land inside.
        g->end();
        widget = g;
        break;
    }
    case CtlKind::GroupBox:
    case CtlKind::RadioGroup: {
        auto *g = new FrameGroup(0, 0, 1, 1);
        g->end();
        widget = g;
        break;
    }
    case CtlKind::Label:
        widget = new LabelBox(0, 0, 1, 1);
        break;
    case CtlKind::Button:
        widget = new PushButton(0, 0, 1, 1);
        break;
    case CtlKind::Edit:
        widget = new EditBox(0, 0, 1, 1);
        widget->when(FL_WHEN_CHANGED);
        break;
    case CtlKind::ComboBox:
        widget = new Fl_Choice(0, 0, 1, 1);
        break;
    case CtlKind::ListBox: {
        auto *b = new Fl_Hold_Browser(0, 0, 1, 1);
        // Turns off the @ formatting of browser lines, which is why ApplyItems adds the item texts
        // without Literal.
        b->format_char(0);
        b->when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
        widget = b;
        break;
    }
    case CtlKind::CheckBox:
        widget = new Fl_Check_Button(0, 0, 1, 1);
        break;
    case CtlKind::RadioButton:
        widget = new Fl_Round_Button(0, 0, 1, 1);
        widget->type(FL_RADIO_BUTTON);
        break;
    case CtlKind::ScrollBar:
    case CtlKind::TrackBar: {
        auto *s = new SliderBar(0, 0, 1, 1);
        s->type(FL_HOR_NICE_SLIDER);
        s->box(FL_FLAT_BOX);
        s->step(1);
        widget = s;
        break;
    }
    case CtlKind::Display:
        widget = new DisplayView(0, 0, 1, 1);
        break;
    case CtlKind::Icon:
        widget = new IconView(0, 0, 1, 1);
        break;
    case CtlKind::Form:
        // The form has no widget of its own here; its window belongs to FormView, and Changed
        // treats the missing widget as the form.
        break;
    }
    if (!widget) return;
    // Callback and the handle methods find their peer through this. Setting the callback with one
    // argument leaves the user data as it is.
    widget->user_data(this);
    widget->callback(Callback);
    if (!control.TabStop) widget->clear_visible_focus();
}

void WidgetPeer::Place()
{
    if (!widget) return;
    int32_t x = 0, y = 0;
    // FLTK positions children from the window's corner, not from their group, so the origins of
    // the parents are added up.
    view.DesignOrigin(control, x, y);
    const CtlRect &b = control.Bounds;
    const int sx = Px(x), sy = Px(y);
    // Edges are scaled, not the width, so neighbours meet without a gap. At scale 1.5 a control at
    // 1 with width 5 runs from 2 to 9, and one starting at 6 begins at 9.
    widget->resize(sx, sy, Px(x + b.Width) - sx, Px(y + b.Height) - sy);
    // A radio group lays its buttons out below its caption.
    if (!buttons.empty()) {
        // Comes after the group's resize, which moves and stretches the buttons inside it.
        const int top = Px(y + 20), rowH = Px(20);
        for (size_t i = 0; i < buttons.size(); ++i)
            buttons[i]->resize(Px(x + 10), top + static_cast<int>(i) * rowH, Px(x + b.Width - 8) - Px(x + 10), rowH);
    }
}

void WidgetPeer::ApplyCaption()
{
    if (!widget) return;
    const bool mnemonic = control.Kind == CtlKind::Button || control.Kind == CtlKind::CheckBox ||
                          control.Kind == CtlKind::RadioButton ||
                          (control.Kind == CtlKind::Label && control.FocusControl);
    // Held in the peer because label() stores just the pointer; the string must live as long as
    // the widget shows it.
    label = Literal(control.Caption, mnemonic);
    if (control.Kind == CtlKind::Label) static_cast<LabelBox *>(widget)->Mnemonic(mnemonic);
    widget->label(label.c_str());
    widget->redraw();
    // A widget without a box does not clear what lay under its old caption; the parent's redraw
    // does.
    if (widget->parent()) widget->parent()->redraw();
}

void WidgetPeer::ApplyFont()
{
    if (!widget) return;
    const int size = Screen().fontSize;
    widget->labelsize(size);
    widget->labelfont(control.Bold ? FL_HELVETICA_BOLD : FL_HELVETICA);
    if (control.Kind == CtlKind::Edit) {
        static_cast<Fl_Input *>(widget)->textsize(size);
    } else if (control.Kind == CtlKind::ComboBox) {
        static_cast<Fl_Choice *>(widget)->textsize(size);
    } else if (control.Kind == CtlKind::ListBox) {
        static_cast<Fl_Hold_Browser *>(widget)->textsize(size);
    }
    for (Fl_Widget *b : buttons) b->labelsize(size);
    widget->redraw();
}

void WidgetPeer::ApplyItems()
{
    if (control.Kind == CtlKind::ComboBox) {
        auto *choice = static_cast<Fl_Choice *>(widget);
        itemLabels.clear();
        // Filled completely before c_str is taken below: growing the vector can move its strings
        // and would leave earlier pointers dangling.
        for (const std::string &s : control.Items) itemLabels.push_back(Literal(s, false));
        auto *items = new Fl_Menu_Item[itemLabels.size() + 1];
        // The extra zeroed item at the end, with its null text, tells FLTK where the menu stops.
        std::memset(static_cast<void *>(items), 0, sizeof(Fl_Menu_Item) * (itemLabels.size() + 1));
        for (size_t i = 0; i < itemLabels.size(); ++i) {
            items[i].text = itemLabels[i].c_str();
            items[i].labelsize_ = Screen().fontSize;
            items[i].labelfont_ = FL_HELVETICA;
        }
        // The new array is installed before the old one is deleted, so the widget is not left
        // pointing to freed items. Installing it drops the selection, which ApplyItemIndex sets
        // again.
        choice->menu(items);
        delete[] static_cast<Fl_Menu_Item *>(menu);
        menu = items;
        ApplyItemIndex();
    } else if (control.Kind == CtlKind::ListBox) {
        auto *b = static_cast<Fl_Hold_Browser *>(widget);
        b->clear();
        for (const std::string &s : control.Items) b->add(s.c_str());
        ApplyItemIndex();
    } else if (control.Kind == CtlKind::RadioGroup) {
        auto *g = static_cast<Fl_Group *>(widget);
        for (Fl_Widget *w : buttons) {
            // The old buttons point into itemLabels, so they go before the strings are cleared.
            g->remove(w);
            delete w;
        }
        buttons.clear();
        itemLabels.clear();
        for (const std::string &s : control.Items) itemLabels.push_back(Literal(s, false));
        for (size_t i = 0; i < itemLabels.size(); ++i) {
            auto *r = new Fl_Round_Button(0, 0, 1, 1, itemLabels[i].c_str());
            r->type(FL_RADIO_BUTTON);
            r->labelsize(Screen().fontSize);
            r->callback(RadioItemCallback, reinterpret_cast<void *>(static_cast<intptr_t>(i)));
            g->add(r);
            buttons.push_back(r);
        }
        Place();
        ApplyItemIndex();
        g->redraw();
    }
}

// Setting a value from code runs no FLTK callback, so a selection made by the form does not come
// back to it as a Select event.
void WidgetPeer::ApplyItemIndex()
{
    const int32_t i = control.ItemIndex;
    if (control.Kind == CtlKind::ComboBox) {
        static_cast<Fl_Choice *>(widget)->value(i);
        widget->redraw();
    } else if (control.Kind == CtlKind::ListBox) {
        auto *b = static_cast<Fl_Hold_Browser *>(widget);
        b->value(i + 1);
        if (i >= 0) b->make_visible(i + 1);
    } else if (control.Kind == CtlKind::RadioGroup) {
        for (size_t k = 0; k < buttons.size(); ++k)
            static_cast<Fl_Button *>(buttons[k])->value(static_cast<int32_t>(k) == i);
    }
}

void WidgetPeer::ApplyRange()
{
    if (control.Kind != CtlKind::ScrollBar && control.Kind != CtlKind::TrackBar) return;
    auto *s = static_cast<SliderBar *>(widget);
    s->bounds(control.Min, control.Max);
    s->large = std::max(control.LargeChange, 1);
    s->ticks = control.Ticks || control.Kind == CtlKind::TrackBar;
    // The knob of its smallest size: a slider, not a page indicator.
    s->slider_size(0.0);
    s->value(control.Position);
    s->redraw();
}

void WidgetPeer::ApplyAll()
{
    if (!widget) return;
    Place();
    ApplyFont();
    ApplyCaption();
    widget->color(FlColor(control.Color));
    if (control.Kind == CtlKind::Edit) {
        auto *in = static_cast<Fl_Input *>(widget);
        in->readonly(control.ReadOnly ? 1 : 0);
        in->value(control.Text.c_str());
        in->box(FL_DOWN_BOX);
    }
    if (control.Kind == CtlKind::Panel) {
        widget->box(control.Lowered ? FL_THIN_DOWN_BOX : FL_FLAT_BOX);
    }
    if (control.Kind == CtlKind::GroupBox || control.Kind == CtlKind::RadioGroup) {
        // The frame draws its caption itself.
        widget->box(FL_NO_BOX);
        widget->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
    }
    if (control.Kind == CtlKind::Label) {
        const bool lines = control.Caption.find('\n') != std::string::npos;
        widget->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP | (lines ? FL_ALIGN_TOP : 0));
        widget->box(FL_NO_BOX);
    }
    if (control.Kind == CtlKind::CheckBox || control.Kind == CtlKind::RadioButton) {
        static_cast<Fl_Button *>(widget)->value(control.Checked ? 1 : 0);
        static_cast<Fl_Button *>(widget)->down_box(control.Kind == CtlKind::CheckBox ? FL_DOWN_BOX : FL_ROUND_DOWN_BOX);
    }
    if (control.Kind == CtlKind::Button) {
        static_cast<PushButton *>(widget)->isDefault = control.Default;
    }
    if (control.Kind == CtlKind::Icon) static_cast<IconView *>(widget)->kind = control.Position;
    ApplyItems();
    ApplyRange();
    if (control.Enabled)
        widget->activate();
    else
        widget->deactivate();
    if (control.Visible)
        widget->show();
    else
        widget->hide();
}

void WidgetPeer::Changed(CtlProp prop)
{
    if (!widget) {
        // The form itself.
        if (prop == CtlProp::Caption && view.window) view.window->copy_label(control.Caption.c_str());
        if (prop == CtlProp::Cursor && view.window)
            view.window->cursor(view.form.Busy ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
        return;
    }
    switch (prop) {
    case CtlProp::Caption:
        ApplyCaption();
        // A new caption may gain or lose line breaks, and the alignment of a label depends on
        // them.
        if (control.Kind == CtlKind::Label) ApplyAll();
        break;
    case CtlProp::Text:
        if (control.Kind == CtlKind::Edit) static_cast<Fl_Input *>(widget)->value(control.Text.c_str());
        break;
    case CtlProp::Enabled:
        if (control.Enabled)
            widget->activate();
        else
            widget->deactivate();
        break;
    case CtlProp::Visible:
        if (control.Visible)
            widget->show();
        else
            widget->hide();
        if (widget->parent()) widget->parent()->redraw();
        break;
    case CtlProp::Bounds:
        Place();
        if (widget->parent()) widget->parent()->redraw();
        break;
    case CtlProp::Color:
        widget->color(FlColor(control.Color));
        widget->redraw();
        break;
    case CtlProp::Items:
        ApplyItems();
        break;
    case CtlProp::ItemIndex:
        ApplyItemIndex();
        break;
    case CtlProp::Checked:
        if (control.Kind == CtlKind::CheckBox || control.Kind == CtlKind::RadioButton)
            static_cast<Fl_Button *>(widget)->value(control.Checked ? 1 : 0);
        break;
    case CtlProp::Range:
    case CtlProp::Position:
        ApplyRange();
        break;
    case CtlProp::Picture:
        widget->redraw();
        break;
    case CtlProp::Font:
        ApplyFont();
        break;
    case CtlProp::Focus:
        widget->take_focus();
        break;
    case CtlProp::Cursor:
        break;
    }
}

void WidgetPeer::Send(CtlEvent event, int32_t value, const std::string &text)
{
    CtlEventArgs args;
    args.Value = value;
    args.Text = text;
    view.form.UserEvent(control, event, args);
}

void WidgetPeer::SendMouse(CtlEvent event, int32_t button)
{
    CtlEventArgs args;
    args.Value = button;
    // Window pixels become design pixels from the control's corner: at scale 1.5 an event at 160
    // on a widget at 100 gives 60 / 1.5 = 40. While dragging outside the control the result can be
    // negative or beyond its size.
    args.X = static_cast<int32_t>((Fl::event_x() - widget->x()) / Screen().scale);
    args.Y = static_cast<int32_t>((Fl::event_y() - widget->y()) / Screen().scale);
    view.form.UserEvent(control, event, args);
}

// ------------------------------------------------------------ FormView

namespace {

class FormWindow : public Fl_Double_Window {
public:
    FormWindow(FormView &v, int w, int h) : Fl_Double_Window(w, h), view_(v) {}

private:
    FormView &view_;
};

// The forms on screen, innermost last.
std::vector<FormView *> gViews;

void WindowCallback(Fl_Widget *w, void *data)
{
    auto *view = static_cast<FormView *>(data);
    // Escape arrives here as a shortcut the controls did not take, the
    // close box as a plain callback.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        view->Escape();
        return;
    }
    // The window is not hidden here, as FLTK would do by default; the form decides, and ShowModal
    // runs on until ModalResult is set.
    view->form.UserEvent(view->form, CtlEvent::Close, CtlEventArgs{});
}

}  // namespace

FormView::FormView(Form &f) : form(f)
{
    gViews.push_back(this);
    const CtlRect &b = form.Bounds;
    // Constructing the window makes it the current group, so the widgets built up to end() land in
    // it.
    window = std::make_unique<FormWindow>(*this, Px(b.Width), Px(b.Height));
    window->copy_label(form.Caption.c_str());
    window->callback(WindowCallback, this);
    window->color(FL_BACKGROUND_COLOR);
    auto self = std::make_unique<WidgetPeer>(*this, form);
    form.peer = self.get();
    peers.push_back(std::move(self));
    for (Control *c : form.Children) Build(*c);
    window->end();
    // Applied after the whole tree exists and with parents before children, the order in which
    // Build adds them. Resizing a group stretches the widgets inside it, so a child has to be
    // placed after its parent.
    for (auto &p : peers) p->ApplyAll();
    if (form.Sizeable) {
        // Without limits of its own a form shrinks to half its design size; a maximum of 0 means
        // unlimited to FLTK.
        window->size_range(form.MinTrackWidth > 0 ? Px(form.MinTrackWidth) : Px(b.Width / 2),
                           form.MinTrackHeight > 0 ? Px(form.MinTrackHeight) : Px(b.Height / 2),
                           form.MaxTrackWidth > 0 ? Px(form.MaxTrackWidth) : 0,
                           form.MaxTrackHeight > 0 ? Px(form.MaxTrackHeight) : 0);
    } else {
        window->size_range(Px(b.Width), Px(b.Height), Px(b.Width), Px(b.Height));
    }
}

FormView::~FormView()
{
    gViews.erase(std::remove(gViews.begin(), gViews.end(), this), gViews.end());
    for (auto &p : peers) p->control.peer = nullptr;
    // Goes before the peers, since widgets point to labels and menu items that the peers own. The
    // controls' links to their peers are cut earlier still, so that no later change reaches a
    // deleted widget.
    window.reset();  // deletes the widgets
    peers.clear();
}

void FormView::Build(Control &c)
{
    auto peer = std::make_unique<WidgetPeer>(*this, c);
    WidgetPeer *p = peer.get();
    c.peer = p;
    peers.push_back(std::move(peer));
    if (p->widget && !c.Children.empty()) {
        // Needs children to occur just under kinds whose widget is an Fl_Group, such as panels and
        // group boxes.
        auto *g = static_cast<Fl_Group *>(p->widget);
        // Reopened so that the children's widgets are added to it; end() makes its parent current
        // again for the next sibling.
        g->begin();
        for (Control *child : c.Children) Build(*child);
        g->end();
    }
}

WidgetPeer *FormView::PeerOf(const Control *c) const
{
    for (const auto &p : peers)
        if (&p->control == c) return p.get();
    return nullptr;
}

void FormView::DesignOrigin(const Control &c, int32_t &x, int32_t &y) const
{
    x = c.Bounds.X;
    y = c.Bounds.Y;
    // The form's own position is left out, as window coordinates begin at its corner. A button at
    // 10, 20 in a panel at 8, 40 gives 18, 60.
    for (const Control *p = c.Parent; p && p != &form; p = p->Parent) {
        x += p->Bounds.X;
        y += p->Bounds.Y;
    }
}

namespace {

// Searches depth first, so the first match in child order wins and later ones are not looked at,
// even if the caller then finds it disabled.
Control *FindButton(Control &c, bool cancel)
{
    if (c.Kind == CtlKind::Button && (cancel ? c.Cancel : c.Default)) return &c;
    for (Control *child : c.Children)
        if (Control *b = FindButton(*child, cancel)) return b;
    return nullptr;
}

}  // namespace

void FormView::Escape()
{
    // Reached from DialogKey and from WindowCallback. Without a usable Cancel button it does what
    // the close box does.
    Control *b = FindButton(form, true);
    if (b && b->Enabled && b->Visible)
        form.UserEvent(*b, CtlEvent::Click, CtlEventArgs{});
    else
        form.UserEvent(form, CtlEvent::Close, CtlEventArgs{});
}

bool FormView::Enter()
{
    Control *b = FindButton(form, false);
    if (!b || !b->Enabled || !b->Visible) return false;
    // An edit being typed in hands its text over first.
    if (Fl_Widget *f = Fl::focus())
        for (const auto &p : peers)
            if (p->widget == f && p->control.Kind == CtlKind::Edit) p->Send(CtlEvent::Exit);
    form.UserEvent(*b, CtlEvent::Click, CtlEventArgs{});
    return true;
}

// Runs ahead of FLTK's own dispatch; 1 means the key is used and goes no further. With Alt, Ctrl
// or Meta held the key is left alone.
int DialogKey(int event, Fl_Window *window)
{
    if (event != FL_KEYBOARD || !window || (Fl::event_state() & (FL_ALT | FL_CTRL | FL_META))) return 0;
    const int key = Fl::event_key();
    if (key != FL_Enter && key != FL_KP_Enter && key != FL_Escape) return 0;
    for (FormView *v : gViews) {
        if (v->window.get() != window) continue;
        if (key == FL_Escape) {
            v->Escape();
            return 1;
        }
        // Enter presses the button that has the focus, else the default one.
        for (const auto &p : v->peers)
            if (p->widget && p->widget == Fl::focus() && p->control.Kind == CtlKind::Button) {
                p->Send(CtlEvent::Click);
                return 1;
            }
        return v->Enter() ? 1 : 0;
    }
    return 0;
}

}  // namespace rix::dialogs::fltk
