#include "core/per_thread.h"

#include <iterator>
#include <mutex>

namespace rix {

namespace {

// The keys of every kind of per-thread state, deleted at unload.  Made
// before any constructor runs and never destroyed (it has nothing to
// destroy), so every unit may use it at any time.
struct KeyList {
    std::mutex lock;
    pthread_key_t keys[32] = {};
    int32_t count = 0;
    std::atomic<uint32_t> nextTag{1};
};
constinit KeyList gKeys;

thread_local uint32_t tTag __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

uint32_t ThreadTag()
{
    if (tTag == 0) tTag = gKeys.nextTag.fetch_add(1, std::memory_order_relaxed);
    return tTag;
}

pthread_key_t PerThreadKey(void (*destroy)(void *))
{
    pthread_key_t key{};
    pthread_key_create(&key, destroy);
    std::lock_guard<std::mutex> guard(gKeys.lock);
    if (gKeys.count < static_cast<int32_t>(std::size(gKeys.keys))) gKeys.keys[gKeys.count++] = key;
    return key;
}

void PerThreadUnload()
{
    std::lock_guard<std::mutex> guard(gKeys.lock);
    for (int32_t i = 0; i < gKeys.count; ++i) pthread_key_delete(gKeys.keys[i]);
    gKeys.count = 0;
}

}  // namespace rix
