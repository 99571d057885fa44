/*
 * Passes information and settings boxes to an installed table of window functions, kept as one
 * atomic pointer; a null entry counts like a missing table. Error boxes go to standard error
 * either way.
 */
#include "platform/user.h"

#include <atomic>
#include <cstdio>

namespace rix::platform {

namespace {

struct UserState {
    std::atomic<const UserWindowServices *> windows{nullptr};
};
UserState gUser;

}  // namespace

void ErrorBox(std::string_view text, std::string_view caption)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

void UserSetWindowServices(const UserWindowServices *services)
{
    gUser.windows = services;
}

bool UserHasWindows()
{
    return gUser.windows.load() != nullptr;
}

void InfoBox(std::string_view text, std::string_view caption)
{
    // The pointer is loaded once, so the test and the call use the same table.
    if (const UserWindowServices *w = gUser.windows.load(); w && w->InfoBox) w->InfoBox(text, caption);
}

bool SettingsBox(std::string_view caption, std::vector<UserSetting> &settings)
{
    const UserWindowServices *w = gUser.windows.load();
    return w && w->SettingsBox && w->SettingsBox(caption, settings);
}

}  // namespace rix::platform
