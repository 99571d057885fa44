// The installable-compressor registry: the "vidc" drivers of this layer,
// their open instances and the message calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/trace.h"
#include "platform/vfw/ic_driver.h"

namespace rix::platform {

// Keeps the list of open compressor drivers and passes each message to the right one. ICOpen looks
// up a code in the driver table, has the entry create its driver and stores the new instance,
// whose address is the handle. Calls that take a handle look it up in the list under the lock
// first, so an unknown one gets an error value. ICLocate builds on these calls: it opens, queries,
// and closes again when the driver refuses.
struct IcInstance {
    const IcDriverDesc *desc;
    uint32_t mode;
    std::unique_ptr<IcDriver> driver;
};

namespace {

constexpr uint32_t StateMagic = mmioFOURCC('R', 'X', 'S', 'T');
constexpr uint32_t StateVersion = 1;

struct IcState {
    std::mutex lock;
    // Owned by pointer so that an instance keeps its address, and with it the handle, when the
    // vector grows.
    std::vector<std::unique_ptr<IcInstance>> instances;
    bool installed = true;
};
// Made at load; released by ICUnitDone_ when the library is unloaded,
// after the file services have closed their drivers.
IcState *gIcState = new IcState;

IcState &Ic()
{
    return *gIcState;
}

uint32_t U32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Handles(const IcDriverDesc &d, FOURCC fcc)
{
    const FOURCC u = FccUpper(fcc);
    if (FccUpper(d.handler) == u) return true;
    return std::any_of(d.aliases.begin(), d.aliases.end(), [u](FOURCC a) { return FccUpper(a) == u; });
}

const IcDriverDesc *Find(FOURCC fccType, FOURCC fccHandler)
{
    if (!Ic().installed || (fccType != ICTYPE_VIDEO && fccType != 0)) return nullptr;
    for (const IcDriverDesc &d : IcDriverTable())
        if (Handles(d, fccHandler)) return &d;
    return nullptr;
}

// Compares addresses only, so a value that is not in the list gives null without being read
// through.
IcInstance *Live(HIC hic)
{
    std::lock_guard<std::mutex> guard(Ic().lock);
    for (const auto &i : Ic().instances)
        if (i.get() == hic) return hic;
    return nullptr;
}

// n counts the terminator, so a name field of 16 holds 15 characters and longer text is cut. A
// null source gives an empty string.
void Wide(char16_t *dst, size_t n, const char *src)
{
    size_t i = 0;
    for (; src && src[i] && i + 1 < n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
    dst[i] = 0;
}

void Fill(const IcDriverDesc &d, ICINFO &info)
{
    info = ICINFO{};
    info.dwSize = sizeof(ICINFO);
    info.fccType = ICTYPE_VIDEO;
    info.fccHandler = d.handler;
    info.dwFlags = d.flags;
    info.dwVersion = 1;
    info.dwVersionICM = 0x0104;
    Wide(info.szName, 16, d.name);
    Wide(info.szDescription, 128, d.description);
    Wide(info.szDriver, 128, "rix");
}

}  // namespace

LRESULT IcSettings::Get(intptr_t buffer, intptr_t size) const
{
    if (!buffer) return Size();
    if (size < Size()) return ICERR_BADSIZE;
    auto *p = reinterpret_cast<uint8_t *>(buffer);
    // Layout, low byte first: magic in bytes 0 to 3, version in 4 and 5, count in 6 and 7, then
    // four bytes a value. Two settings make 16 bytes.
    Put32(p, StateMagic);
    p[4] = static_cast<uint8_t>(StateVersion);
    p[5] = static_cast<uint8_t>(StateVersion >> 8);
    p[6] = static_cast<uint8_t>(fields_.size());
    p[7] = static_cast<uint8_t>(fields_.size() >> 8);
    for (size_t i = 0; i < fields_.size(); ++i) Put32(p + 8 + 4 * i, fields_[i].value);
    return Size();
}

LRESULT IcSettings::Set(intptr_t buffer, intptr_t size)
{
    if (!buffer || size < Size()) return ICERR_BADPARAM;
    const auto *p = reinterpret_cast<const uint8_t *>(buffer);
    const uint32_t version = p[4] | (p[5] << 8);
    const uint32_t count = p[6] | (p[7] << 8);
    if (U32(p) != StateMagic || version != StateVersion || count != fields_.size()) return ICERR_BADPARAM;
    // All values are checked before the first is stored, so a block refused at its last value
    // leaves the earlier settings alone.
    for (size_t i = 0; i < fields_.size(); ++i) {
        const uint32_t v = U32(p + 8 + 4 * i);
        if (v < fields_[i].min || v > fields_[i].max) return ICERR_BADPARAM;
    }
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i].value = U32(p + 8 + 4 * i);
    return Size();
}

int32_t IcQualityToScale(uint32_t quality, uint32_t defaultQuality)
{
    // The -1 of the options arrives as 4294967295 and so takes the default. 10000 gives 1, 0 gives
    // 31, and 7500 gives 2500 * 30 / 10000 = 7.5, rounded to 8, plus 1 = 9.
    const uint32_t q = quality > 10000 ? defaultQuality : quality;
    const int32_t scale = 1 + static_cast<int32_t>(std::lround((10000.0 - q) * 30.0 / 10000.0));
    return std::clamp(scale, 1, 31);
}

// Destroys the instances still open along with the list. No other call of this unit may follow,
// since Ic() goes through the pointer cleared here.
void ICUnitDone_()
{
    delete gIcState;
    gIcState = nullptr;
}

void ICSetInstalled_(bool installed)
{
    Ic().installed = installed;
}

bool ICInfo(FOURCC fccType, FOURCC fccHandler, ICINFO *info)
{
    if (!info || !Ic().installed || (fccType != ICTYPE_VIDEO && fccType != 0)) return false;
    const std::span<const IcDriverDesc> table = IcDriverTable();
    // A number below the table's size is a position, for listing the drivers one by one; anything
    // else is looked up as a code. So 1 is the second entry here, whereas ICOpen takes 1 as a
    // run-length code.
    const IcDriverDesc *d = fccHandler < table.size() ? &table[fccHandler] : Find(fccType, fccHandler);
    if (!d) return false;
    Fill(*d, *info);
    return true;
}

HIC ICOpen(FOURCC fccType, FOURCC fccHandler, uint32_t mode)
{
    TraceScope scope("VFW.ICOpen");
    const IcDriverDesc *d = Find(fccType, fccHandler);
    if (!d) return nullptr;
    try {
        auto i = std::make_unique<IcInstance>();
        i->desc = d;
        i->mode = mode;
        i->driver = d->create(*d, mode);
        if (!i->driver) return nullptr;
        std::lock_guard<std::mutex> guard(Ic().lock);
        Ic().instances.push_back(std::move(i));
        return Ic().instances.back().get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The caller owns the handle returned and closes it with ICClose.
HIC ICLocate(FOURCC fccType, FOURCC fccHandler, const BITMAPINFO *in, const BITMAPINFO *out, uint32_t mode)
{
    if (!in) return nullptr;
    const uint32_t query = mode == ICMODE_COMPRESS ? ICM_COMPRESS_QUERY : ICM_DECOMPRESS_QUERY;
    auto tryOne = [&](FOURCC handler) -> HIC {
        HIC h = ICOpen(fccType, handler, mode);
        if (!h) return nullptr;
        if (ICSendMessage(h, query, reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(out)) == ICERR_OK)
            return h;
        ICClose(h);
        return nullptr;
    };
    // The stream's handler, then the code of the format, then any driver.
    if (fccHandler)
        if (HIC h = tryOne(fccHandler)) return h;
    // Zero is an uncompressed bitmap and names no driver; a code equal to the handler has just
    // been tried.
    if (in->bmiHeader.biCompression && in->bmiHeader.biCompression != fccHandler)
        if (HIC h = tryOne(in->bmiHeader.biCompression)) return h;
    for (const IcDriverDesc &d : IcDriverTable())
        if (HIC h = tryOne(d.handler)) return h;
    return nullptr;
}

LRESULT ICGetInfo(HIC hic, ICINFO *info, uint32_t cb)
{
    IcInstance *i = Live(hic);
    if (!i || !info) return 0;
    ICINFO full{};
    Fill(*i->desc, full);
    const size_t n = std::min<size_t>(cb, sizeof full);
    std::memcpy(info, &full, n);
    return static_cast<LRESULT>(n);
}

LRESULT ICSendMessage(HIC hic, uint32_t msg, intptr_t p1, intptr_t p2)
{
    IcInstance *i = Live(hic);
    if (!i) return ICERR_BADHANDLE;
    if (msg == ICM_GETINFO) return ICGetInfo(hic, reinterpret_cast<ICINFO *>(p1), static_cast<uint32_t>(p2));
    try {
        return i->driver->Message(msg, p1, p2);
    } catch (const std::bad_alloc &) {
        return ICERR_MEMORY;
    }
}

LRESULT ICClose(HIC hic)
{
    // Declared outside the block so that the driver's destructor, which frees its codecs, runs
    // after the lock is released.
    std::unique_ptr<IcInstance> gone;
    {
        std::lock_guard<std::mutex> guard(Ic().lock);
        auto it =
            std::find_if(Ic().instances.begin(), Ic().instances.end(), [hic](const auto &p) { return p.get() == hic; });
        if (it == Ic().instances.end()) return ICERR_BADHANDLE;
        gone = std::move(*it);
        Ic().instances.erase(it);
    }
    return ICERR_OK;
}

}  // namespace rix::platform
