/*
 * Shows the settings of a platform driver as rows of controls and copies the entries back when the
 * user presses OK. InstallWindowServices hands the platform two functions; DriverSettingsBox
 * builds the form from the settings, runs it and lets Read write into the same vector, matching
 * controls to settings by index. Cancel or a recorded error makes it return false.
 */
#include "dialogs/driver_dialog.h"

#include <algorithm>

#include "core/error.h"

namespace rix::dialogs {

namespace {

constexpr int32_t RowHeight = 30;
constexpr int32_t LabelWidth = 168;
constexpr int32_t ValueWidth = 124;
constexpr int32_t RangeWidth = 96;

// Its address is handed to the platform in InstallWindowServices, so it stands at namespace scope
// and outlasts that call.
constexpr platform::UserWindowServices Windows{DriverInfoBox, DriverSettingsBox};

}  // namespace

TfrmDlgDriver::TfrmDlgDriver(std::string_view caption, const std::vector<platform::UserSetting> &settings)
    : Form("frmDlgDriver")
{
    Caption.assign(caption);
    // With the widths above the columns start at 180, 310 and 414; a drop-down list is 124 + 6 +
    // 96 = 226 wide and so ends at 406, just where the range label of a number row ends.
    const int32_t valueX = 8 + LabelWidth + 4, rangeX = valueX + ValueWidth + 6;
    const int32_t buttonsX = rangeX + RangeWidth + 8;
    int32_t y = 10;
    for (size_t i = 0; i < settings.size(); ++i) {
        const platform::UserSetting &s = settings[i];
        const std::string n = std::to_string(i);
        Control *v = nullptr;
        if (s.choices.empty()) {
            v = MakeCtl(*this, nullptr, CtlKind::Edit, ("edValue" + n).c_str(), {valueX, y, ValueWidth, EditHeight});
            TEdit_SetInt(v, s.value);
            MakeLabel(*this, nullptr, ("labRange" + n).c_str(), {rangeX, y, RangeWidth, EditHeight},
                      std::to_string(s.min) + " to " + std::to_string(s.max));
        } else {
            v = MakeCtl(*this, nullptr, CtlKind::ComboBox, ("lstValue" + n).c_str(),
                        {valueX, y, ValueWidth + 6 + RangeWidth, EditHeight});
            v->SetItems(s.choices);
            // std::clamp needs a list that is not empty, which this branch ensures; a stored value
            // of 7 in a list of three selects index 2.
            v->SetItemIndex(std::clamp(s.value, 0, static_cast<int32_t>(s.choices.size()) - 1));
        }
        MakeLabel(*this, nullptr, ("labSetting" + n).c_str(), {8, y, LabelWidth, EditHeight}, s.label + ":", v);
        values.push_back(v);
        y += RowHeight;
    }
    btnOK = MakeButton(*this, nullptr, "btnOK", {buttonsX, 10, ButtonWidth, ButtonHeight}, "OK", mrOk);
    btnCancel = MakeButton(*this, nullptr, "btnCancel", {buttonsX, 10 + ButtonHeight + 6, ButtonWidth, ButtonHeight},
                           "Cancel", mrCancel);
    btnOK->Default = true;
    btnCancel->Cancel = true;
    Bounds = {0, 0, buttonsX + ButtonWidth + 8, std::max(y + 4, 10 + 2 * ButtonHeight + 6 + 10)};
    ActiveControl = values.empty() ? btnOK : values.front();
}

void TfrmDlgDriver::Read(std::vector<platform::UserSetting> &settings) const
{
    // Rows were added in the order of the settings, so index i names the same setting in both
    // vectors.
    for (size_t i = 0; i < settings.size() && i < values.size(); ++i) {
        platform::UserSetting &s = settings[i];
        if (s.choices.empty())
            s.value = std::clamp(TEdit_GetInt(values[i], s.value), s.min, std::max(s.min, s.max));
        else if (values[i]->ItemIndex >= 0)
            s.value = values[i]->ItemIndex;
    }
}

bool DriverSettingsBox(std::string_view caption, std::vector<platform::UserSetting> &settings)
{
    // A driver's message returns a result, never an exception: a failure
    // stays recorded and nothing changes.
    bool ok = false;
    MonCatchNext();
    Monitored("wDlgDriver.DriverSettingsBox", [&] {
        TfrmDlgDriver form(caption, settings);
        if (form.ShowModal() != mrOk) return;
        form.Read(settings);
        ok = true;
    });
    return ok && ErrNone();
}

void DriverInfoBox(std::string_view text, std::string_view caption)
{
    MonCatchNext();
    Monitored("wDlgDriver.DriverInfoBox", [&] {
        MessageDlg(text, caption, IconKind::Information, {{"OK", mrOk}}, 0, 0);
    });
}

void InstallWindowServices()
{
    platform::UserSetWindowServices(&Windows);
}

}  // namespace rix::dialogs
