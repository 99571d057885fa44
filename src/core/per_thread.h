// State that belongs to one thread: the monitoring frames, the last error
// and warning, the routine-name stack, the status of the last call and the
// conversion a thread runs.  Independent records on independent threads then
// never see each other's state.
//
// Each kind of state is one object per thread, made at the thread's first
// use and deleted when the thread ends.  The pointer to it is a
// thread-local word of the initial-exec model, so reaching the state costs a
// load, not a call, on every monitored routine.  At unload the library stops
// the deletion at thread end (PerThreadUnload): threads that outlive the
// library must not call back into it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace rix {

// A small number naming the calling thread (1 for the first thread that
// called the library, then 2, 3, ...); registries tag their entries with it.
uint32_t ThreadTag();

// Registers the key whose destructor deletes a thread's object; every
// PerThread type calls it once.
pthread_key_t PerThreadKey(void (*destroy)(void *));
// Called at unload: no deletion runs at thread end any more.
void PerThreadUnload();

template <class T>
class PerThread {
public:
    static T &Get()
    {
        T *p = ptr_;
        return p ? *p : Make();
    }
    // The calling thread's object if it has one, else null.
    static T *Peek() { return ptr_; }

private:
    static T &Make()
    {
        static const pthread_key_t key = PerThreadKey([](void *p) {
            ptr_ = nullptr;
            delete static_cast<T *>(p);
        });
        T *p = new T();
        ptr_ = p;
        pthread_setspecific(key, p);
        return *p;
    }
    static inline thread_local T *ptr_ __attribute__((tls_model("initial-exec"))) = nullptr;
};

}  // namespace rix
