#include "core/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/flat_index.h"
#include "core/per_thread.h"
#include "core/trace.h"
#include "core/utils.h"

namespace rix {

namespace {

// Locations of the reports of this unit.
enum : int32_t { locAlloc = 101, locFree = 102, locXchg = 103 };

struct MemEntry {
    void *block;
    void **owner;
    int32_t size;
    char kind;           // 'C', 'S' or 'N'
    const char *prefix;  // may be null
    const char *name;    // null: "Handle #" and the index at registration
    int32_t location;
    int32_t number;   // index at registration
    uint32_t thread;  // the thread that registered the block
    int64_t seq;      // registration order over the whole process
};

// The registry of the process: the entries (in no particular order; seq
// gives the order of registration), an index from block to entry.  Every
// thread registers its blocks here, under the lock; a failing routine
// releases the blocks its own thread registered since its frame opened.  It
// lives from load to unload, so the leak report at unload can still read it.
struct MemState {
    std::mutex lock;
    std::vector<MemEntry> entries;
    int32_t peak = 0;
    int64_t nextSeq = 0;
    FlatIndex<15> index;  // 32768 cells for at most 10240 blocks
    MemState() { entries.reserve(MemMaxBlocks); }
};
MemState &gMem = *new MemState;
using Lock = std::lock_guard<std::mutex>;

// Owner variables may sit at any address (a field of a packed record, or of a
// record a host embeds anywhere), so they are read and written bytewise.
void *LoadOwner(void *const *variable)
{
    void *p = nullptr;
    std::memcpy(&p, variable, sizeof p);
    return p;
}

void StoreOwner(void **variable, void *value)
{
    std::memcpy(variable, &value, sizeof value);
}

int32_t FindBlock(const void *block)
{
    if (!block) return -1;
    return gMem.index.find(reinterpret_cast<uintptr_t>(block));
}

void RemoveEntry(int32_t i)
{
    auto &e = gMem.entries;
    gMem.index.erase(reinterpret_cast<uintptr_t>(e[static_cast<size_t>(i)].block));
    const int32_t last = static_cast<int32_t>(e.size()) - 1;
    if (i != last) {
        e[static_cast<size_t>(i)] = e[static_cast<size_t>(last)];
        gMem.index.assign(reinterpret_cast<uintptr_t>(e[static_cast<size_t>(i)].block), i);
    }
    e.pop_back();
}

char KindLetter(int32_t kind)
{
    return kind == mkText ? 'S' : (kind == mkNew ? 'N' : 'C');
}

// Enlarges a request by 5 % (halves to the even neighbour) and rounds up to a
// multiple of 4, in exact integer arithmetic.
int64_t EnlargedSize(int64_t size)
{
    if (size <= 0) return 0;
    if (size > (int64_t{1} << 40)) return -1;
    const int64_t scaled = size * 105;
    int64_t s = scaled / 100;
    const int64_t rest = scaled % 100;
    if (rest > 50 || (rest == 50 && (s & 1))) ++s;
    return (s + 3) & ~int64_t{3};
}

int32_t AllocateInto(void **variable, int64_t size, int32_t kind, const char *name, const char *prefix,
                     int32_t location)
{
    if (static_cast<int32_t>(gMem.entries.size()) >= MemMaxBlocks) return 6;
    void *p = kind == mkText ? std::calloc(static_cast<size_t>(size), 1) : std::malloc(static_cast<size_t>(size));
    if (!p) return 1;
    StoreOwner(variable, p);
    const int32_t n = static_cast<int32_t>(gMem.entries.size());
    gMem.entries.push_back({p, variable, static_cast<int32_t>(size), KindLetter(kind), prefix, name, location, n,
                            ThreadTag(), gMem.nextSeq++});
    gMem.index.assign(reinterpret_cast<uintptr_t>(p), n);
    if (n + 1 > gMem.peak) gMem.peak = n + 1;
    return 0;
}

}  // namespace

int32_t _memalloc_(void **variable, int64_t size, int32_t location, int32_t kind, const char *name, const char *prefix)
{
    TracePush("Basic._memalloc_");
    int32_t result = 0;
    const int64_t enlarged = EnlargedSize(size);
    if (enlarged == 0) {
        result = 5;
    } else if (enlarged < 0 || enlarged > std::numeric_limits<int32_t>::max()) {
        result = 1;
    } else {
        Lock guard(gMem.lock);
        const int32_t i = FindBlock(LoadOwner(variable));
        const bool resize = i >= 0 && gMem.entries[static_cast<size_t>(i)].owner == variable && kind != mkNew;
        if (!resize) {
            result = AllocateInto(variable, enlarged, kind, name, prefix, location);
        } else {
            MemEntry &e = gMem.entries[static_cast<size_t>(i)];
            void *p = nullptr;
            if (kind == mkText) {
                p = std::calloc(static_cast<size_t>(enlarged), 1);
                if (p) std::free(e.block);
            } else {
                p = std::realloc(e.block, static_cast<size_t>(enlarged));
            }
            if (!p) {
                result = kind == mkText ? 1 : 3;
            } else {
                gMem.index.erase(reinterpret_cast<uintptr_t>(e.block));
                e.block = p;
                e.owner = variable;
                e.size = static_cast<int32_t>(enlarged);
                e.kind = KindLetter(kind);
                e.prefix = prefix;
                e.name = name;
                e.location = location;
                gMem.index.assign(reinterpret_cast<uintptr_t>(p), i);
                StoreOwner(variable, p);
            }
        }
    }
    ErrRaise(ecMemory, result, location);
    TracePop();
    return result;
}

void MemFree(void **variable)
{
    TraceScope scope("Basic.MemFree");
    WarnClear();
    if (!variable) return;
    void *block = nullptr;
    {
        Lock guard(gMem.lock);
        const int32_t i = FindBlock(LoadOwner(variable));
        if (i < 0) return;
        block = gMem.entries[static_cast<size_t>(i)].block;
        RemoveEntry(i);
    }
    std::free(block);
    StoreOwner(variable, nullptr);
}

void MemXchg(void **a, void **b)
{
    TracePush("Basic.MemXchg");
    bool found = false;
    {
        Lock guard(gMem.lock);
        const int32_t ia = a ? FindBlock(LoadOwner(a)) : -1;
        const int32_t ib = b ? FindBlock(LoadOwner(b)) : -1;
        found = ia >= 0 && ib >= 0;
        if (found && ia != ib) {
            MemEntry &ea = gMem.entries[static_cast<size_t>(ia)];
            MemEntry &eb = gMem.entries[static_cast<size_t>(ib)];
            std::swap(ea.block, eb.block);
            std::swap(ea.size, eb.size);
            gMem.index.assign(reinterpret_cast<uintptr_t>(ea.block), ia);
            gMem.index.assign(reinterpret_cast<uintptr_t>(eb.block), ib);
        }
    }
    if (!found) ErrRaise(MemErr::Manager, locXchg);
    TracePop();
}

void MemSetOwner(const void *block, void **owner)
{
    Lock guard(gMem.lock);
    const int32_t i = FindBlock(block);
    if (i >= 0) gMem.entries[static_cast<size_t>(i)].owner = owner;
}

bool MemTracked(const void *block)
{
    Lock guard(gMem.lock);
    return FindBlock(block) >= 0;
}

int64_t MemBlockSize(const void *block)
{
    Lock guard(gMem.lock);
    const int32_t i = FindBlock(block);
    return i < 0 ? NoValue : gMem.entries[static_cast<size_t>(i)].size;
}

int32_t MemCount()
{
    Lock guard(gMem.lock);
    return static_cast<int32_t>(gMem.entries.size());
}
int32_t MemPeak()
{
    Lock guard(gMem.lock);
    return gMem.peak;
}

int64_t MemMark()
{
    Lock guard(gMem.lock);
    return gMem.nextSeq;
}

void MemFreeFrom(int64_t marker)
{
    // The calling thread's blocks registered since the marker, newest first,
    // freed through the entries' own block fields: owner variables of
    // routines that have returned are never written.
    const uint32_t thread = ThreadTag();
    std::vector<std::pair<int64_t, void *>> later;
    {
        Lock guard(gMem.lock);
        for (const MemEntry &e : gMem.entries)
            if (e.thread == thread && e.seq >= marker) later.emplace_back(e.seq, e.block);
    }
    std::sort(later.begin(), later.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    for (auto &entry : later) MemFree(&entry.second);
}

namespace {

std::string EntryName(const MemEntry &e)
{
    std::string n(1, e.kind);
    n += ':';
    if (e.prefix) n += e.prefix;
    if (e.name)
        n += e.name;
    else
        n += "Handle #" + std::to_string(e.number);
    n += ':';
    n += NumStr(e.location, 100);
    return n;
}

}  // namespace

std::string MemEntryName(int32_t index)
{
    Lock guard(gMem.lock);
    if (index < 0 || index >= static_cast<int32_t>(gMem.entries.size())) return {};
    return EntryName(gMem.entries[static_cast<size_t>(index)]);
}

void MemUnitDone()
{
    delete &gMem;
}

void LeakReport()
{
    std::string text;
    std::vector<MemEntry> held;
    int32_t peak = 0;
    {
        Lock guard(gMem.lock);
        held = gMem.entries;
        peak = gMem.peak;
    }
    if (!held.empty()) {
        // Newest first.
        std::sort(held.begin(), held.end(), [](const MemEntry &x, const MemEntry &y) { return x.seq > y.seq; });
        text += "Max. allocated memory handles: " + NumStr(peak, 100) + "\r\nMemory handles not freed:\r\n";
        for (const MemEntry &e : held) {
            text += "  " + EntryName(e) + ":" + NumStr(e.size, 100) + " bytes\r\n";
            void *p = e.block;
            MemFree(&p);
        }
    }
    text += FLeakReport();
    if (!text.empty()) TraceWrite(text);
}

}  // namespace rix
