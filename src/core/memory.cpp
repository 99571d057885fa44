#include "core/memory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "core/flat_index.h"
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
    int32_t number;  // index at registration
};

// The registry: entries in registration order, an index from block to entry.
// It lives from load to unload and is never destroyed, so the leak report at
// unload can still read it.
struct MemState {
    std::vector<MemEntry> entries;
    int32_t peak = 0;
    FlatIndex<15> index;  // 32768 cells for at most 10240 blocks
    MemState() { entries.reserve(MemMaxBlocks); }
};
MemState &gMem = *new MemState;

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
    gMem.entries.push_back({p, variable, static_cast<int32_t>(size), KindLetter(kind), prefix, name, location, n});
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
    const int32_t i = FindBlock(LoadOwner(variable));
    if (i < 0) return;
    std::free(gMem.entries[static_cast<size_t>(i)].block);
    RemoveEntry(i);
    StoreOwner(variable, nullptr);
}

void MemXchg(void **a, void **b)
{
    TracePush("Basic.MemXchg");
    const int32_t ia = a ? FindBlock(LoadOwner(a)) : -1;
    const int32_t ib = b ? FindBlock(LoadOwner(b)) : -1;
    if (ia < 0 || ib < 0) ErrRaise(MemErr::Manager, locXchg);
    if (ia >= 0 && ib >= 0 && ia != ib) {
        MemEntry &ea = gMem.entries[static_cast<size_t>(ia)];
        MemEntry &eb = gMem.entries[static_cast<size_t>(ib)];
        std::swap(ea.block, eb.block);
        std::swap(ea.size, eb.size);
        gMem.index.assign(reinterpret_cast<uintptr_t>(ea.block), ia);
        gMem.index.assign(reinterpret_cast<uintptr_t>(eb.block), ib);
    }
    TracePop();
}

void MemSetOwner(const void *block, void **owner)
{
    const int32_t i = FindBlock(block);
    if (i >= 0) gMem.entries[static_cast<size_t>(i)].owner = owner;
}

bool MemTracked(const void *block)
{
    return FindBlock(block) >= 0;
}

int64_t MemBlockSize(const void *block)
{
    const int32_t i = FindBlock(block);
    return i < 0 ? NoValue : gMem.entries[static_cast<size_t>(i)].size;
}

int32_t MemCount()
{
    return static_cast<int32_t>(gMem.entries.size());
}
int32_t MemPeak()
{
    return gMem.peak;
}

void MemFreeFrom(int32_t marker)
{
    if (marker < 0) marker = 0;
    // Through the entries' own block fields: owner variables of routines that
    // have returned are never written.
    for (int32_t i = MemCount() - 1; i >= marker; --i) {
        if (i >= MemCount()) continue;
        void *p = gMem.entries[static_cast<size_t>(i)].block;
        MemFree(&p);
    }
}

std::string MemEntryName(int32_t index)
{
    if (index < 0 || index >= MemCount()) return {};
    const MemEntry &e = gMem.entries[static_cast<size_t>(index)];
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

void MemUnitDone()
{
    delete &gMem;
}

void LeakReport()
{
    std::string text;
    if (MemCount() > 0) {
        text += "Max. allocated memory handles: " + NumStr(gMem.peak, 100) + "\r\nMemory handles not freed:\r\n";
        for (int32_t i = MemCount() - 1; i >= 0; --i) {
            text +=
                "  " + MemEntryName(i) + ":" + NumStr(gMem.entries[static_cast<size_t>(i)].size, 100) + " bytes\r\n";
            void *p = gMem.entries[static_cast<size_t>(i)].block;
            MemFree(&p);
        }
    }
    text += FLeakReport();
    if (!text.empty()) TraceWrite(text);
}

}  // namespace rix
