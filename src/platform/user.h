// User-interface services: message boxes.  There is no window system, so a
// box is a line on standard error that names its caption.
#pragma once

#include <string_view>

namespace rix::platform {

void ErrorBox(std::string_view text, std::string_view caption);

}  // namespace rix::platform
