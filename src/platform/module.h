// Modules of the library loaded at run time: a shared object installed
// beside the library itself (in the build tree, beside it too), opened on
// first use and kept for the life of the process.
#pragma once

#include <string>
#include <string_view>

namespace rix::platform {

// Opens the module fileName from the folder of the object that holds this
// code, else through the loader's search path.  Returns the handle, or null
// with the loader's message in why.  The module is never unloaded: a window
// toolkit's exit handlers must find their code.
void *ModuleOpen(std::string_view fileName, std::string &why);
// The address of a symbol of an open module, or null with the reason in why.
void *ModuleSymbol(void *module, const char *symbol, std::string &why);

}  // namespace rix::platform
