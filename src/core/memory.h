// Tracked memory: every heap block of the library is registered with its
// size, the variable that owns it and a descriptive name, so that a failing
// routine releases what it allocated and leaks are named at unload.
#pragma once

#include <cstdint>
#include <string>

namespace rix {

inline constexpr int32_t MemMaxBlocks = 10240;

// Kinds: "C" resized by a new request for the same variable, "S" a
// zero-terminated text buffer, "N" always a new block.
enum : int32_t { mkResize = 0, mkText = 1, mkNew = 2 };

// Allocates or resizes the block held by *variable.  The request is enlarged
// by 5 % and rounded up to a multiple of 4.  name and prefix must be static
// texts ("Unit.Routine.variable"); prefix goes before the name ("(ImgAlloc):").
// Returns the result code and raises (5, result) when it is nonzero.
int32_t _memalloc_(void **variable, int64_t size, int32_t location, int32_t kind, const char *name,
                   const char *prefix = nullptr);

template <class T>
int32_t MemAlloc(T *&variable, int64_t size, int32_t location, const char *name, int32_t kind = mkResize,
                 const char *prefix = nullptr)
{
    return _memalloc_(reinterpret_cast<void **>(&variable), size, location, kind, name, prefix);
}

// Frees the block the variable holds and sets it to null; a value that is not
// a tracked block is left alone.
void MemFree(void **variable);
template <class T>
void MemFreeP(T *&variable)
{
    MemFree(reinterpret_cast<void **>(&variable));
}

// Exchanges the recorded addresses and sizes of the blocks held by a and b
// (the caller exchanges the variables); raises (5, 2) for an untracked block.
void MemXchg(void **a, void **b);

// Records a new owner variable for a tracked block that moved to another
// variable (a record copied by value); unknown blocks are ignored.
void MemSetOwner(const void *block, void **owner);

bool MemTracked(const void *block);
int64_t MemBlockSize(const void *block);  // recorded size, or NoValue
int32_t MemCount();
int32_t MemPeak();
// A marker of the calling thread's registrations: MemFreeFrom(marker) frees
// the blocks this thread registered since the marker was taken (a failing
// routine's frame releases what it acquired, whatever other threads hold).
int64_t MemMark();
void MemFreeFrom(int64_t marker);
std::string MemEntryName(int32_t index);  // "C:desc:1,234"

// Writes the leak report of blocks and files still held and releases them.
void LeakReport();
// Releases the registry itself at unload, after the leak report.
void MemUnitDone();

}  // namespace rix
