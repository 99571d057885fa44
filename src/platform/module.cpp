/*
 * Finds shared objects with dladdr and stat, loads them with dlopen and looks up their symbols,
 * with failures told as text in why. ModuleSymbol takes the handle that ModuleOpen returns.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace rix::platform {

namespace {

// The folder of the shared object (or program) this function lies in.
std::string OwnFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&OwnFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void *ModuleOpen(std::string_view fileName, std::string &why)
{
    const std::string name(fileName);
    const std::string beside = OwnFolder() + name;
    struct stat st {};
    // With no known folder beside equals name, and dlopen gets the plain name to search for; a
    // file found here is passed with its folder.
    const bool there = !beside.empty() && beside != name && stat(beside.c_str(), &st) == 0;
    void *handle = dlopen(there ? beside.c_str() : name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char *e = dlerror();
        why = e ? e : name + ": cannot be loaded";
    }
    return handle;
}

void *ModuleSymbol(void *module, const char *symbol, std::string &why)
{
    // Clears any older error, so that the text read below belongs to this lookup.
    dlerror();
    void *p = module ? dlsym(module, symbol) : nullptr;
    if (!p) {
        const char *e = dlerror();
        why = e ? e : std::string(symbol) + ": not found";
    }
    return p;
}

}  // namespace rix::platform
