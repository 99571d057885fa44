// The windows the platform's drivers show through the dialog layer: an
// information box and a dialog of settings (the configuration of a video
// compressor).
#pragma once

#include <string_view>
#include <vector>

#include "dialogs/form_basic.h"
#include "platform/user.h"

namespace rix::dialogs {

class TfrmDlgDriver : public Form {
public:
    TfrmDlgDriver(std::string_view caption, const std::vector<platform::UserSetting> &settings);
    // One row per setting: an edit for a number, a drop-down list for a choice.
    std::vector<Control *> values;
    Control *btnOK, *btnCancel;
    // The settings as the controls give them, clamped to their ranges.
    void Read(std::vector<platform::UserSetting> &settings) const;
};

bool DriverSettingsBox(std::string_view caption, std::vector<platform::UserSetting> &settings);
void DriverInfoBox(std::string_view text, std::string_view caption);
// Gives the platform's drivers these windows.
void InstallWindowServices();

}  // namespace rix::dialogs
