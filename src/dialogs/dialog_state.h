// The state of the dialog layer: the window toolkit (loaded once per
// process), the forms on screen and the thread that shows them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/toolkit.h"

namespace rix::dialogs {

struct DialogsState {
    std::mutex lock;
    bool loadTried = false;
    Toolkit *toolkit = nullptr;   // the module's, once loaded
    std::string loadFailure;      // why it could not be had
    Toolkit *override = nullptr;  // a toolkit of the caller's (tests)
    std::thread::id modalThread;  // the thread whose forms are on screen
    int32_t modalDepth = 0;
    std::vector<Form *> shown;  // innermost last
    std::string appTitle;       // the caption of message boxes; empty: the program's name
};
DialogsState &Dialogs();

// The toolkit, loaded on first use; null when no window can be shown, with
// the reason (the text of the warning or error the caller records) in why.
Toolkit *DialogToolkit(std::string &why);
// Replaces the module's toolkit by another (null: the module's again);
// returns the previous replacement.
Toolkit *SetDialogToolkit(Toolkit *toolkit);

}  // namespace rix::dialogs
