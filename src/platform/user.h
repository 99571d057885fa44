// User-interface services: message boxes, and the small dialogs of the
// platform's drivers (the about box and the settings of a video
// compressor).
//
// The windows come from the dialog layer, which installs its services here
// when it has a window system (the first time it finds a display).  Until
// then an error box is a line on standard error that names its caption, an
// information box shows nothing and a settings dialog changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rix::platform {

void ErrorBox(std::string_view text, std::string_view caption);

// One setting of a driver's dialog: a number between min and max, or, with
// choices, the index of one of them.
struct UserSetting {
    std::string label;
    int32_t value = 0;
    int32_t min = 0, max = 0;
    std::vector<std::string> choices;
};

struct UserWindowServices {
    void (*InfoBox)(std::string_view text, std::string_view caption);
    // Shows the settings; true when the user accepted (values then changed).
    bool (*SettingsBox)(std::string_view caption, std::vector<UserSetting> &settings);
};
// Installs the services of the dialog layer (null: none again).
void UserSetWindowServices(const UserWindowServices *services);
bool UserHasWindows();

void InfoBox(std::string_view text, std::string_view caption);
bool SettingsBox(std::string_view caption, std::vector<UserSetting> &settings);

}  // namespace rix::platform
