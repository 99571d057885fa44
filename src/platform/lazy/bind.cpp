// The other half of the entries cmake/lazy_link.cmake generates: the first
// call of an FFmpeg function opens its library and looks the function up;
// its slot then holds the function itself.  Only the shared library has
// these entries (the test programs link FFmpeg as usual).
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
extern const int32_t rix_lazy_count;
extern const int32_t rix_lazy_library_count;
extern const char *const rix_lazy_sonames[];
extern const char *const rix_lazy_names[];
extern const int32_t rix_lazy_library_of[];
extern void *rix_lazy_slots[];
void *rix_lazy_resolve(int32_t n);
int rix_lazy_load(const char *name, char *why, int size);
}

namespace {

constexpr int32_t MaxLibraries = 16;

struct LazyState {
    std::mutex lock;
    void *handles[MaxLibraries] = {};
};
constinit LazyState gLazy;

// Opens library i (once); null with the loader's message in why.
void *Open(int32_t i, char *why, int size)
{
    std::lock_guard<std::mutex> guard(gLazy.lock);
    if (i < 0 || i >= MaxLibraries) return nullptr;
    if (!gLazy.handles[i]) {
        // Bound as they are called: the libraries FFmpeg's pull in are many.
        gLazy.handles[i] = dlopen(rix_lazy_sonames[i], RTLD_LAZY | RTLD_GLOBAL);
        if (!gLazy.handles[i] && why) {
            const char *e = dlerror();
            std::snprintf(why, static_cast<size_t>(size), "Cannot load %s: %s", rix_lazy_sonames[i],
                          e ? e : "not found");
        }
    }
    return gLazy.handles[i];
}

}  // namespace

void *rix_lazy_resolve(int32_t n)
{
    char why[512] = "";
    void *lib = n >= 0 && n < rix_lazy_count ? Open(rix_lazy_library_of[n], why, sizeof why) : nullptr;
    void *fn = lib ? dlsym(lib, rix_lazy_names[n]) : nullptr;
    if (!fn) {
        // The library's own entry points check the libraries first and
        // report a missing one as an error; a call that reaches this point
        // without them has nowhere to go.
        std::fprintf(stderr, "librix: %s\n", why[0] ? why : "a library function could not be found");
        std::abort();
    }
    __atomic_store_n(&rix_lazy_slots[n], fn, __ATOMIC_RELEASE);
    return fn;
}

int rix_lazy_load(const char *name, char *why, int size)
{
    // The library whose soname begins with name; one the build does not
    // bind this way is there already.
    const size_t n = std::strlen(name);
    for (int32_t i = 0; i < rix_lazy_library_count; ++i)
        if (std::strncmp(rix_lazy_sonames[i], name, n) == 0) return Open(i, why, size) ? 1 : 0;
    return 1;
}
