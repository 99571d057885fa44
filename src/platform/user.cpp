#include "platform/user.h"

#include <cstdio>

namespace rix::platform {

void ErrorBox(std::string_view text, std::string_view caption)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace rix::platform
